// The tonexlat command line, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "midibytes.h"
#include "muscheck.h"
#include "runtool.h"

namespace fs = std::filesystem;

// A sanitizer's shadow memory does not fit under a small address-space
// limit. GCC names the sanitizer with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; Clang 14 only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

// A program change, a note and the end of the track: converts without remarks.
static const bytes song = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                            endoftrack()})});
static const bytes songmus = {0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC,
                              0x64, 0x46, 0x00, 0x3C, 0x60};

// Runs tonexlat through /bin/sh after the shell commands in `setup` (a
// ulimit, a umask); `args` are shell words.
static runresult shelltonexlat(const std::string& setup, const std::string& args,
                               const std::string& cwd) {
    return runtool("/bin/sh", {"-c", setup + "exec " + TONEXLAT_BIN + " " + args}, {}, cwd);
}

// The names in a directory, sorted: temporary files show up here.
static std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

static int modeof(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return static_cast<int>(st.st_mode & 07777);
}

TEST(CommandLine, ExpectedOutputIsAWellFormedMusFile) {
    EXPECT_EQ("", muscheck(songmus.data(), songmus.size()));
}

TEST(CommandLine, WrongArgumentCountPrintsUsage) {
    for (const auto& args : {std::vector<std::string>{}, {"a", "b", "c"}}) {
        runresult r = tonexlat(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("usage: tonexlat infile [outfile]\n", r.err);
        EXPECT_EQ("", r.out);
    }
}

TEST(CommandLine, HelpAndVersionAreOptionsOnlyAsTheSoleArgument) {
    runresult help = tonexlat({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: tonexlat infile [outfile]\n")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("--version")) << help.out;
    EXPECT_EQ("", help.err);
    runresult version = tonexlat({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("tonexlat [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    EXPECT_EQ("", version.err);
    // With an output name, "--help" is the input file ./--help.
    scratchdir d;
    writebytes(d.file("--help"), song);
    runresult named = tonexlat({"--help", "out.mus"}, {}, d.path);
    EXPECT_EQ(0, named.status) << named.err;
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
}

TEST(CommandLine, ConvertsAFileToTheNamedOutput) {
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    runresult r = tonexlat({"in.mid", "out.mus"}, {}, d.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
}

TEST(CommandLine, DerivesTheOutputNameFromTheInputName) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"song.mid", "song.mus"}, {"SONG.MID", "SONG.mus"}, {"song.midi", "song.midi.mus"},
                 {"song", "song.mus"},     {"a.b.c", "a.mus"},       {"abc", "abc.mus"},
                 {".mid", ".mus"},         {"x.y/tune", "x.y/tune.mus"}};
    for (const auto& c : cases) {
        scratchdir d;
        fs::create_directories(d.file("x.y"));
        writebytes(d.file(c.in), song);
        runresult r = tonexlat({c.in}, {}, d.path);
        EXPECT_EQ(0, r.status) << c.in << ": " << r.err;
        EXPECT_TRUE(fs::exists(d.file(c.out))) << c.in << " should give " << c.out;
        EXPECT_EQ(songmus, readbytes(d.file(c.out))) << c.in;
    }
}

TEST(CommandLine, DashReadsStandardInputAndWritesStandardOutput) {
    scratchdir d;
    runresult both = tonexlat({"-", "-"}, song, d.path);
    EXPECT_EQ(0, both.status);
    EXPECT_EQ("", both.err);
    EXPECT_EQ(std::string(songmus.begin(), songmus.end()), both.out);

    // A lone "-" reads standard input and writes "-.mus".
    runresult named = tonexlat({"-"}, song, d.path);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(songmus, readbytes(d.file("-.mus")));
}

TEST(CommandLine, InputSizesOnTheReadBlockBoundaries) {
    // Bytes after the last track are ignored, so padding changes nothing.
    for (std::size_t size : {511u, 512u, 513u, 1024u, 4096u, 70000u}) {
        bytes padded = song;
        padded.resize(size, 0xAA);
        scratchdir d;
        writebytes(d.file("in.mid"), padded);
        runresult r = tonexlat({"in.mid", "-"}, {}, d.path);
        EXPECT_EQ(0, r.status) << size;
        EXPECT_EQ(std::string(songmus.begin(), songmus.end()), r.out) << size;
    }
}

TEST(CommandLine, UnreadableInputFails) {
    scratchdir d;
    fs::create_directories(d.file("adir"));
    for (const char* name : {"missing.mid", "adir"}) {
        runresult r = tonexlat({name, "out.mus"}, {}, d.path);
        EXPECT_EQ(1, r.status) << name;
        EXPECT_EQ(std::string("failed to load ") + name + "\n", r.err);
        EXPECT_FALSE(fs::exists(d.file("out.mus"))) << name;
    }
}

TEST(CommandLine, ParseFailureCreatesNoOutput) {
    scratchdir d;
    writebytes(d.file("empty.mid"), {});
    runresult r = tonexlat({"empty.mid"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("parsemidi: unexpected end of stream\nsome failure in parsemidi\n", r.err);
    EXPECT_FALSE(fs::exists(d.file("empty.mus")));
}

TEST(CommandLine, ConversionFailureLeavesTheOutputAlone) {
    // A format-2 file parses, but the converter refuses it.
    const bytes format2 = smf(2, 96, {endoftrack()});
    const bytes old = {'o', 'l', 'd'};
    scratchdir d;
    writebytes(d.file("seq.mid"), format2);
    writebytes(d.file("kept.mus"), old);

    runresult created = tonexlat({"seq.mid"}, {}, d.path);
    EXPECT_EQ(1, created.status);
    EXPECT_EQ("convert_midi: can't render mode 2\n", created.err);
    EXPECT_FALSE(fs::exists(d.file("seq.mus")));

    runresult existing = tonexlat({"seq.mid", "kept.mus"}, {}, d.path);
    EXPECT_EQ(1, existing.status);
    EXPECT_EQ(old, readbytes(d.file("kept.mus")));

    runresult piped = tonexlat({"-", "-"}, format2, d.path);
    EXPECT_EQ(1, piped.status);
    EXPECT_EQ("", piped.out);
}

TEST(CommandLine, UnopenableOutputIsReportedAfterTheRemarks) {
    scratchdir d;
    writebytes(d.file("in.mid"), smf(0, 96, {cat({meta(0, 0x03, {'x'}), endoftrack()})}));
    runresult r = tonexlat({"in.mid", "no/such/dir/out.mus"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("unneeded meta event stripped\nfailed to write to no/such/dir/out.mus\n", r.err);
}

TEST(CommandLine, WriteErrorsAreReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    runresult file = tonexlat({"in.mid", "/dev/full"}, {}, d.path);
    EXPECT_EQ(1, file.status);
    EXPECT_EQ("failed to write to /dev/full\n", file.err);
    EXPECT_TRUE(fs::exists("/dev/full"));

    runresult pipe = runtool("/bin/sh", {"-c", std::string("exec ") + TONEXLAT_BIN + " in.mid - >/dev/full"},
                             {}, d.path);
    EXPECT_EQ(1, pipe.status);
    EXPECT_EQ("failed to write to -\n", pipe.err);
}

TEST(CommandLine, RefusesToOverwriteItsInput) {
    // A MIDI file that happens to be named song.mus, and two more names
    // (hard links) for the same file.
    scratchdir d;
    writebytes(d.file("song.mus"), song);
    fs::create_hard_link(d.file("song.mus"), d.file("alias.mid"));
    fs::create_hard_link(d.file("song.mus"), d.file("alias.mus"));
    fs::create_symlink("song.mus", d.file("link.mus"));
    struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"song.mus"}, "refusing to overwrite input file song.mus\n"},
        {{"song.mus", "./song.mus"}, "refusing to overwrite input file ./song.mus\n"},
        {{"alias.mid"}, "refusing to overwrite input file alias.mus\n"},
        {{"song.mus", "link.mus"}, "refusing to overwrite input file link.mus\n"},
    };
    for (const auto& c : cases) {
        runresult r = tonexlat(c.args, {}, d.path);
        EXPECT_EQ(1, r.status) << c.args[0];
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(song, readbytes(d.file("song.mus")));
    }
    EXPECT_TRUE(fs::is_symlink(d.file("link.mus")));
}

TEST(CommandLine, HugePayloadLengthDoesNotExhaustMemory) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a small address-space limit";
#endif
    // A 29-byte file whose sysex claims 256 MiB; 64 MiB of address space must do.
    scratchdir d;
    writebytes(d.file("big.mid"), smf(0, 96, {{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}}));
    runresult r = runtool("/bin/sh", {"-c", std::string("ulimit -v 65536 && exec ") + TONEXLAT_BIN + " big.mid"},
                          {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("parsemidi: unexpected end of stream\nsome failure in parsemidi\n", r.err);
}

// About 12 KB of MUS without a remark: a note and its release a tick apart, 2000 times.
static bytes longsong() {
    bytes body = ev(0, {0xC0, 5});
    for (int i = 0; i < 2000; i++) {
        const bytes pair = cat({ev(1, {0x90, 60, 100}), ev(1, {0x80, 60, 0})});
        body.insert(body.end(), pair.begin(), pair.end());
    }
    return smf(0, 70, {cat({body, endoftrack()})});
}

TEST(CommandLine, FailedWriteLeavesTheOldOutputAndNoTemporaryFile) {
    // "ulimit -f 4" is 2 KiB in dash's blocks of 512 bytes, 4 KiB in bash's
    // of 1024: either way the write stops midway.
    const bytes big = longsong();
    ASSERT_GT(tonexlat({"-", "-"}, big).out.size(), 2u * 4096);
    const bytes old = {'o', 'l', 'd'};
    struct {
        const char* what;
        const char* setup;
        const char* out;
    } cases[] = {
        {"file-size limit", "ulimit -f 4; ", "out.mus"},
        {"file-size limit through a symbolic link", "ulimit -f 4; ", "link.mus"},
        {"missing directory", "", "nodir/out.mus"},
        {"output is a directory", "", "adir"},
        {"symbolic link loop", "", "loop.mus"},
    };
    for (const auto& c : cases) {
        scratchdir d;
        writebytes(d.file("in.mid"), big);
        writebytes(d.file("out.mus"), old);
        fs::create_symlink("out.mus", d.file("link.mus"));
        fs::create_symlink("loop.mus", d.file("loop.mus"));
        fs::create_directory(d.file("adir"));
        runresult r = shelltonexlat(c.setup, std::string("in.mid ") + c.out, d.path);
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(std::string("failed to write to ") + c.out + "\n", r.err) << c.what;
        EXPECT_EQ(old, readbytes(d.file("out.mus"))) << c.what;
        EXPECT_EQ((std::vector<std::string>{"adir", "in.mid", "link.mus", "loop.mus", "out.mus"}),
                  listdir(d.path))
            << c.what;
        EXPECT_TRUE(listdir(d.file("adir")).empty()) << c.what;
    }
}

TEST(CommandLine, ReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    struct {
        int oldmode;  // -1: no file before
        const char* umask;
        int mode;
    } cases[] = {
        {-1, "022", 0644}, {-1, "077", 0600}, {0640, "022", 0640}, {0604, "077", 0604}, {0755, "000", 0755},
    };
    for (const auto& c : cases) {
        scratchdir d;
        writebytes(d.file("in.mid"), song);
        if (c.oldmode >= 0) {
            writebytes(d.file("out.mus"), {'o', 'l', 'd'});
            ASSERT_EQ(0, chmod(d.file("out.mus").c_str(), static_cast<mode_t>(c.oldmode)));
        }
        runresult r = shelltonexlat(std::string("umask ") + c.umask + "; ", "in.mid out.mus", d.path);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
        EXPECT_EQ(c.mode, modeof(d.file("out.mus")))
            << std::oct << "old " << c.oldmode << ", umask " << c.umask;
        EXPECT_EQ((std::vector<std::string>{"in.mid", "out.mus"}), listdir(d.path));
    }
}

TEST(CommandLine, SymbolicLinksStayLinksAndOtherHardLinksKeepTheOldFile) {
    // Relative links resolve from their own directories: link.mus -> sub/hop
    // -> ../real/target.mus. A link to nothing gets its target created.
    const bytes old = {'o', 'l', 'd'};
    scratchdir d;
    fs::create_directory(d.file("sub"));
    fs::create_directory(d.file("real"));
    writebytes(d.file("in.mid"), song);
    writebytes(d.file("real/target.mus"), old);
    fs::create_symlink("sub/hop", d.file("link.mus"));
    fs::create_symlink("../real/target.mus", d.file("sub/hop"));
    fs::create_symlink("real/new.mus", d.file("dangling.mus"));
    writebytes(d.file("out.mus"), old);
    fs::create_hard_link(d.file("out.mus"), d.file("other.mus"));
    for (const char* out : {"link.mus", "dangling.mus", "out.mus"}) {
        runresult r = tonexlat({"in.mid", out}, {}, d.path);
        EXPECT_EQ(0, r.status) << out << ": " << r.err;
    }
    EXPECT_EQ("sub/hop", fs::read_symlink(d.file("link.mus")).string());
    EXPECT_EQ("../real/target.mus", fs::read_symlink(d.file("sub/hop")).string());
    EXPECT_EQ("real/new.mus", fs::read_symlink(d.file("dangling.mus")).string());
    EXPECT_EQ(songmus, readbytes(d.file("real/target.mus")));
    EXPECT_EQ(songmus, readbytes(d.file("real/new.mus")));
    EXPECT_EQ(songmus, readbytes(d.file("out.mus")));
    EXPECT_EQ(old, readbytes(d.file("other.mus")));
    EXPECT_EQ((std::vector<std::string>{"dangling.mus", "in.mid", "link.mus", "other.mus", "out.mus",
                                        "real", "sub"}),
              listdir(d.path));
    EXPECT_EQ((std::vector<std::string>{"hop"}), listdir(d.file("sub")));
    EXPECT_EQ((std::vector<std::string>{"new.mus", "target.mus"}), listdir(d.file("real")));
}

TEST(CommandLine, DevicesAreWrittenInPlace) {
    scratchdir d;
    writebytes(d.file("in.mid"), song);
    fs::create_symlink("/dev/null", d.file("null.mus"));
    for (const char* out : {"/dev/null", "null.mus"}) {
        runresult r = tonexlat({"in.mid", out}, {}, d.path);
        EXPECT_EQ(0, r.status) << out;
        EXPECT_EQ("", r.err) << out;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(d.file("null.mus")));
    EXPECT_EQ((std::vector<std::string>{"in.mid", "null.mus"}), listdir(d.path));
}

TEST(CommandLine, RemarksComeBeforeTheBytesOnASharedStream) {
    scratchdir d;
    // The song above with a track name first.
    writebytes(d.file("in.mid"), smf(0, 96, {cat({meta(0, 0x03, {'x'}), ev(0, {0xC0, 5}),
                                                   ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                                   endoftrack()})}));
    runresult r = shelltonexlat("", "in.mid - 2>&1", d.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("unneeded meta event stripped\n" + std::string(songmus.begin(), songmus.end()), r.out);
}

TEST(CommandLine, ExhaustedMemoryIsReportedWithItsPlaceAndWritesNothing) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a small address-space limit";
#endif
    // A text event of 24 MiB that the file really holds. The input is read
    // whole, which 16 MiB of address space cannot hold; without the limit
    // the file converts.
    constexpr std::size_t payload = 24u << 20;
    scratchdir d;
    writebytes(d.file("big.mid"), smf(0, 96, {cat({meta(0, 0x01, bytes(payload, 'x')), endoftrack()})}));
    runresult r = shelltonexlat("ulimit -v 16384; ", "big.mid", d.path);
    EXPECT_EQ(1, r.status);
    std::smatch m;
    const std::regex message("[a-z]+\\.cpp:[0-9]+: failed on (malloc|calloc|realloc) of ([0-9]+) bytes\n");
    ASSERT_TRUE(std::regex_match(r.err, m, message)) << r.err;
    EXPECT_GE(std::stoull(m[2].str()), payload);
    EXPECT_FALSE(fs::exists(d.file("big.mus")));

    runresult roomy = tonexlat({"big.mid"}, {}, d.path);
    EXPECT_EQ(0, roomy.status);
    EXPECT_EQ("unneeded meta event stripped\n", roomy.err);
    EXPECT_TRUE(fs::exists(d.file("big.mus")));
}
