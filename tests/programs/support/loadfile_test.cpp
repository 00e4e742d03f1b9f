// Loading a command's input: the bytes as the file holds them, read or
// mapped, and a mapped file that shrinks under the command reported as a
// failed load instead of ending the command with SIGBUS.
#include "support/loadfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtool.h"

namespace {

struct said_t {
    std::string text;
    int error = 0;
};

void keep(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* said = static_cast<said_t*>(opaque);
    said->error = errno;
    said->text.append(text, len);
}

bytes pattern(std::size_t len) {
    bytes b(len);
    for (std::size_t i = 0; i < len; i++) b[i] = static_cast<u8>(i * 7 + i / 4096);
    return b;
}

struct readlast_t {
    const loadedfile_t* file;
    unsigned sum = 0;
    bool done = false;
};

// Reads one byte of every page, the last one included.
void readpages(void* arg) {
    auto* r = static_cast<readlast_t*>(arg);
    for (std::size_t i = 0; i < r->file->len; i += 4096) r->sum += r->file->data[i];
    r->sum += r->file->data[r->file->len - 1];
    r->done = true;
}

void (*busdisposition())(int) {
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    return now.sa_handler;
}

// Writes 2 MiB to `name` and loads it, mapped.
void loadmapped(const std::string& name, loadedfile_t* file, said_t* said) {
    writebytes(name, pattern(2u << 20));
    ASSERT_TRUE(loadfile(name.c_str(), file, nullptr, keep, said));
    ASSERT_TRUE(file->mapped);
}

}  // namespace

TEST(LoadFile, GivesTheFilesBytesReadOrMapped) {
    const struct {
        std::size_t len;
        bool mapped;
    } cases[] = {{0, false}, {1, false}, {65537, false}, {(1u << 20) - 1, false}, {1u << 20, true},
                 {(3u << 20) + 5, true}};
    for (const auto& c : cases) {
        scratchdir d;
        const bytes want = pattern(c.len);
        writebytes(d.file("in"), want);
        said_t said;
        loadedfile_t file;
        ASSERT_TRUE(loadfile(d.file("in").c_str(), &file, nullptr, keep, &said)) << c.len;
        EXPECT_EQ(c.mapped, file.mapped) << c.len;
        EXPECT_EQ(want, bytes(file.data, file.data + file.len)) << c.len;
        EXPECT_EQ("", said.text);
        unloadfile(&file);
    }
}

TEST(LoadFile, AMappedFileThatShrinksIsAFailedLoad) {
    scratchdir d;
    const std::string name = d.file("in");
    said_t said;
    loadedfile_t file;
    ASSERT_NO_FATAL_FAILURE(loadmapped(name, &file, &said));
    auto* const before = busdisposition();

    readlast_t whole{&file};
    EXPECT_TRUE(workonfile(&file, name.c_str(), readpages, &whole, keep, &said));
    EXPECT_TRUE(whole.done);
    EXPECT_EQ("", said.text);

    // Another program cuts the file short: the pages past its new end are gone.
    ASSERT_EQ(0, truncate(name.c_str(), 4096));
    readlast_t cut{&file};
    EXPECT_FALSE(workonfile(&file, name.c_str(), readpages, &cut, keep, &said));
    EXPECT_FALSE(cut.done);
    EXPECT_EQ("failed to load " + name + "\n", said.text);
    EXPECT_EQ(EIO, said.error);
    EXPECT_EQ(before, busdisposition()) << "the command's own handling of SIGBUS is back";
    unloadfile(&file);
}

TEST(LoadFile, AMappedFileCutInsideItsLastPageIsAFailedLoad) {
    // The rest of the last page reads as zeros, with no bus error: the work
    // ends as if the file were whole, and only its length tells.
    scratchdir d;
    const std::string name = d.file("in");
    said_t said;
    loadedfile_t file;
    ASSERT_NO_FATAL_FAILURE(loadmapped(name, &file, &said));
    ASSERT_EQ(0, truncate(name.c_str(), (2 << 20) - 100));
    readlast_t cut{&file};
    EXPECT_FALSE(workonfile(&file, name.c_str(), readpages, &cut, keep, &said));
    EXPECT_TRUE(cut.done);
    EXPECT_EQ("failed to load " + name + "\n", said.text);
    EXPECT_EQ(EIO, said.error);
    unloadfile(&file);
}

TEST(LoadFile, AnInputPastTheLimitIsRefusedBeforeMoreIsRead) {
    // A sparse file one byte past the limit is refused from its length,
    // unread; one of the limit itself is loaded (mapped). An endless device
    // is read to one byte past the limit, and no further.
    scratchdir d;
    const std::string big = d.file("big.mid"), limit = d.file("limit.mid");
    writebytes(big, {});
    writebytes(limit, {});
    ASSERT_EQ(0, truncate(big.c_str(), input_size_limit + 1));
    ASSERT_EQ(0, truncate(limit.c_str(), input_size_limit));
    for (const std::string& name : {big, std::string("/dev/zero")}) {
        said_t said;
        loadedfile_t file;
        EXPECT_FALSE(loadfile(name.c_str(), &file, nullptr, keep, &said)) << name;
        EXPECT_EQ("refusing to load more than 256 MiB from " + name + "\n", said.text);
        EXPECT_EQ(EFBIG, said.error) << name;
        EXPECT_EQ(nullptr, file.data);
    }
    said_t said;
    loadedfile_t file;
    ASSERT_TRUE(loadfile(limit.c_str(), &file, nullptr, keep, &said)) << said.text;
    EXPECT_EQ(input_size_limit, file.len);
    unloadfile(&file);
}
