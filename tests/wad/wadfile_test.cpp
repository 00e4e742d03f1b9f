#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "wad/wadfile.h"

namespace {

using bytes = std::vector<u8>;

void put32(bytes* b, u32 v) {
    for (int i = 0; i < 4; i++) b->push_back(static_cast<u8>(v >> (8 * i)));
}

struct entry {
    u32 offset, size;
    std::string name;
};

// An archive: the identification, then `data`, then the directory.
bytes archive(const char* id, const std::string& data, const std::vector<entry>& dir) {
    bytes b(id, id + 4);
    put32(&b, static_cast<u32>(dir.size()));
    put32(&b, static_cast<u32>(wad_header_size + data.size()));
    b.insert(b.end(), data.begin(), data.end());
    for (const entry& e : dir) {
        put32(&b, e.offset);
        put32(&b, e.size);
        std::string name = e.name;
        name.resize(wad_name_size, '\0');
        b.insert(b.end(), name.begin(), name.end());
    }
    return b;
}

std::string openfails(const bytes& b) {
    std::string log;
    callctx_t cx = collectinto(&log);
    wad_t wad;
    EXPECT_FALSE(wad_open(&cx, b.data(), b.size(), &wad));
    return log;
}

TEST(WadFile, ReadsTheDirectoryAndFindsTheLastOfANameWithoutCase) {
    const bytes b = archive("PWAD", "abcdefgh",
                            {{0, 0, "S_START"}, {12, 3, "d_e1m1"}, {15, 5, "D_E1M1"}, {0, 0, "LONGNAME"}});
    std::string log;
    callctx_t cx = collectinto(&log);
    wad_t wad;
    ASSERT_TRUE(wad_open(&cx, b.data(), b.size(), &wad));
    EXPECT_EQ(wad.count, 4u);
    EXPECT_EQ(wad_findlump(&wad, "D_E1M1"), 2);
    EXPECT_EQ(wad_findlump(&wad, "longname"), 3);
    EXPECT_EQ(wad_findlump(&wad, "GENMIDI"), -1);
    const wadlump_t lump = wad_lump(&wad, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lump.data), lump.size), "abc");
    EXPECT_STREQ(wad_lump(&wad, 3).name, "LONGNAME");
    EXPECT_EQ(wad_lump(&wad, 0).data, nullptr);
    EXPECT_EQ(log, "");
}

// `file` with the header's field at `offset` set to `value`.
bytes withheader(bytes file, std::size_t offset, u32 value) {
    // Sized first, so that GCC's bounds warnings at -O3 see no write past the end.
    if (file.size() < offset + 4) file.resize(offset + 4);
    for (int i = 0; i < 4; i++) file[offset + i] = static_cast<u8>(value >> (8 * i));
    return file;
}

TEST(WadFile, RefusesADamagedArchiveNamingWhereItFails) {
    bytes cut = archive("IWAD", "", {});
    cut.pop_back();
    const bytes one = archive("IWAD", "", {{0, 0, "A"}});  // 28 bytes, its directory at 12
    const struct {
        bytes file;
        const char* reason;
    } cases[] = {
        {cut, "wad: the file of 11 bytes is shorter than the header of 12\n"},
        {bytes{'P', 'W'}, "wad: not a WAD file (no IWAD or PWAD header)\n"},
        {archive("WAD!", "", {}), "wad: not a WAD file (no IWAD or PWAD header)\n"},
        {withheader(one, wad_off_count, 0x80000000u), "wad: negative lump count -2147483648\n"},
        {withheader(one, wad_off_count, 2),
         "wad: a lump count of 2 needs a directory of 32 bytes, more than the file of 28 bytes holds\n"},
        {withheader(one, wad_off_count, 0x7FFFFFFF),
         "wad: a lump count of 2147483647 needs a directory of 34359738352 bytes, more than the file of 28 bytes "
         "holds\n"},
        {withheader(one, wad_off_directory, 0xFFFFFFF0u), "wad: directory offset -16 is outside the file of 28 bytes\n"},
        {withheader(one, wad_off_directory, 29), "wad: directory offset 29 is outside the file of 28 bytes\n"},
        {withheader(one, wad_off_directory, 20),
         "wad: the directory of 1 lumps at offset 20 runs past the end of the file of 28 bytes\n"},
        {archive("PWAD", "xy", {{0, 0, "M"}, {40, 10, "D_\x1b]0"}}),
         "wad: lump 1 (D_\\u001b]0) runs past the end of the file: offset 40, size 10, file 46 bytes\n"},
        {archive("PWAD", "xy", {{28, 3, "\xff\\"}}),
         "wad: lump 0 (\\xff\\\\) runs past the end of the file: offset 28, size 3, file 30 bytes\n"},
        {archive("PWAD", "xy", {{0xFFFFFFFF, 1, "NEG"}}),
         "wad: lump 0 (NEG) has a negative offset: offset -1, size 1, file 30 bytes\n"},
        {archive("PWAD", "xy", {{12, 0x80000000u, "BIG"}}),
         "wad: lump 0 (BIG) has a negative size: offset 12, size -2147483648, file 30 bytes\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(openfails(c.file), c.reason);
}

}  // namespace
