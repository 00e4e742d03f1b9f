// The tonexlat command line, run as a user would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "midibytes.h"
#include "muscheck.h"
#include "runtool.h"

namespace fs = std::filesystem;

// A program change, a note and the end of the track: converts without remarks.
static const bytes song = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                            endoftrack()})});
static const bytes songmus = {0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC,
                              0x64, 0x46, 0x00, 0x3C, 0x60};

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
    struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"song.mus"}, "refusing to overwrite input file song.mus\n"},
        {{"song.mus", "./song.mus"}, "refusing to overwrite input file ./song.mus\n"},
        {{"alias.mid"}, "refusing to overwrite input file alias.mus\n"},
    };
    for (const auto& c : cases) {
        runresult r = tonexlat(c.args, {}, d.path);
        EXPECT_EQ(1, r.status) << c.args[0];
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(song, readbytes(d.file("song.mus")));
    }
}

TEST(CommandLine, HugePayloadLengthDoesNotExhaustMemory) {
#if defined(__SANITIZE_ADDRESS__)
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
