// The tonexlat-midi command line, run as a user would run it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "midibytes.h"
#include "musbytes.h"
#include "runtool.h"
#include "sandbox.h"
#include "tonexlat/tonexlat.h"

namespace fs = std::filesystem;

namespace {

// A note of 70 ticks, and the MIDI file it makes, byte by byte.
const bytes song = musfile({0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x60});
const bytes songmidi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70, 'M', 'T', 'r', 'k', 0, 0, 0, 19,
                        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64, 0x46, 0x80, 0x3C,
                        0x00, 0x00, 0xFF, 0x2F, 0x00};

std::string asstring(const bytes& b) { return std::string(b.begin(), b.end()); }

runresult tonexlatmidi(const std::vector<std::string>& args, const bytes& input = {},
                       const std::string& cwd = ".") {
    return runtool(toolpath("tonexlat-midi"), args, input, cwd);
}

std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct cutshort {
    std::string path;
    off_t length;
};

void cutfile(void* opaque) {
    const auto* c = static_cast<const cutshort*>(opaque);
    EXPECT_EQ(0, truncate(c->path.c_str(), c->length)) << c->path;
}

}  // namespace

TEST(MidiCommand, AMappedInputThatShrinksWhileItIsConvertedIsAFailedLoadAndWritesNothing) {
    // 2,000 notes at volume 200, each a remark, then 1 MiB of releases: a
    // file of more than 1 MiB, which the command maps. Another program cuts
    // it to 4 KiB while the command waits to write its first remarks.
    bytes score;
    for (int i = 0; i < 2000; i++) score.insert(score.end(), {0x10, 0xBC, 200});
    for (int i = 0; i < (1 << 19); i++) score.insert(score.end(), {0x00, 60});
    score.push_back(0x60);
    const bytes file = musfile(score);
    ASSERT_GT(file.size(), 1u << 20);
    for (const char* out : {"out.mid", "-"}) {
        scratchdir d;
        writebytes(d.file("in.mus"), file);
        cutshort cut{d.file("in.mus"), 4096};
        const runresult r = runwhilewaiting(toolpath("tonexlat-midi"), {"in.mus", out}, d.path, cutfile, &cut);
        EXPECT_EQ(1, r.status) << out;
        EXPECT_TRUE(r.err.ends_with(" is above 127: sent as 127\nfailed to load in.mus\n"))
            << out << ": " << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
        EXPECT_EQ("", r.out) << out;
        EXPECT_EQ((std::vector<std::string>{"in.mus"}), listdir(d.path)) << out;
    }
}

TEST(MidiCommand, UsageHelpAndVersion) {
    for (const auto& args : {std::vector<std::string>{}, {"a", "b", "c"}}) {
        const runresult r = tonexlatmidi(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("usage: tonexlat-midi infile [outfile]\n", r.err);
        EXPECT_EQ("", r.out);
    }
    const runresult help = tonexlatmidi({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.rfind("usage: tonexlat-midi infile [outfile]\n", 0)) << help.out;
    EXPECT_EQ("", help.err);
    const runresult version = tonexlatmidi({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("tonexlat-midi ") + tonexlat_version() + "\n", version.out);
}

TEST(MidiCommand, ConvertsToTheNamedOrDerivedOutput) {
    struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"e1m1.mus", "out.mid"}, "out.mid"}, {{"e1m1.mus"}, "e1m1.mid"}, {{"D_RUNNIN.MUS"}, "D_RUNNIN.mid"},
        {{"song"}, "song.mid"},               {{"a.b.c"}, "a.mid"},       {{"x.y/tune"}, "x.y/tune.mid"},
    };
    for (const auto& c : cases) {
        scratchdir d;
        fs::create_directories(d.file("x.y"));
        writebytes(d.file(c.args[0]), song);
        const runresult r = tonexlatmidi(c.args, {}, d.path);
        EXPECT_EQ(0, r.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(songmidi, readbytes(d.file(c.out))) << c.args[0] << " should give " << c.out;
    }
}

TEST(MidiCommand, DashReadsStandardInputAndWritesStandardOutput) {
    scratchdir d;
    const runresult both = tonexlatmidi({"-", "-"}, song, d.path);
    EXPECT_EQ(0, both.status);
    EXPECT_EQ("", both.err);
    EXPECT_EQ(asstring(songmidi), both.out);
    const runresult named = tonexlatmidi({"-"}, song, d.path);
    EXPECT_EQ(0, named.status);
    EXPECT_EQ(songmidi, readbytes(d.file("-.mid")));
}

TEST(MidiCommand, RemarksGoToStandardErrorAndTheFileIsWritten) {
    scratchdir d;
    writebytes(d.file("loud.mus"), musfile({0x10, 0xBC, 0xC8, 0x60}));
    const runresult r = tonexlatmidi({"loud.mus", "-"}, {}, d.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("volume 200 of the play note at offset 16 is above 127: sent as 127\n", r.err);
    const bytes want = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70, 'M', 'T', 'r', 'k', 0, 0, 0, 15,
                        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(asstring(want), r.out);
}

// One line that says why, status 1, and no output file made or changed.
TEST(MidiCommand, FailuresSayWhyAndLeaveTheOutputAlone) {
    struct {
        const char* what;
        bytes input;
        const char* err;
    } cases[] = {
        {"a MIDI file", smf(0, 96, {endoftrack()}), "musread: wrong magic at offset 0, not \"MUS\" 0x1A\n"},
        {"event type 5", musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), "musread: event type 5 at offset 18\n"},
        {"no score end", musfile({0x10, 0x3C}), "musread: score data runs out at offset 18, before a score end\n"},
    };
    const bytes old = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratchdir d;
        writebytes(d.file("bad.mus"), c.input);
        writebytes(d.file("kept.mid"), old);
        const runresult created = tonexlatmidi({"bad.mus"}, {}, d.path);
        EXPECT_EQ(1, created.status);
        EXPECT_EQ(c.err, created.err);
        const runresult existing = tonexlatmidi({"bad.mus", "kept.mid"}, {}, d.path);
        EXPECT_EQ(1, existing.status);
        EXPECT_EQ(c.err, existing.err);
        EXPECT_EQ(old, readbytes(d.file("kept.mid")));
        EXPECT_EQ((std::vector<std::string>{"bad.mus", "kept.mid"}), listdir(d.path));
        const runresult piped = tonexlatmidi({"-", "-"}, c.input, d.path);
        EXPECT_EQ(1, piped.status);
        EXPECT_EQ("", piped.out);
    }
}

TEST(MidiCommand, InputAndOutputProblems) {
    scratchdir d;
    writebytes(d.file("song.mid"), song);  // a MUS file that happens to be named song.mid
    struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"missing.mus"}, "failed to load missing.mus\n"},
        {{"song.mid"}, "refusing to overwrite input file song.mid\n"},
        {{"song.mid", "no/such/dir/out.mid"}, "failed to write to no/such/dir/out.mid\n"},
    };
    for (const auto& c : cases) {
        const runresult r = tonexlatmidi(c.args, {}, d.path);
        EXPECT_EQ(1, r.status) << c.args[0];
        EXPECT_EQ(c.err, r.err);
    }
    EXPECT_EQ(song, readbytes(d.file("song.mid")));
}

// The commands one after the other: tonexlat, tonexlat-midi, tonexlat again.
TEST(MidiCommand, FixedPointThroughTheCommands) {
    const fs::path top = (fs::path(TONEXLAT_TEST_DATA) / ".." / "..").lexically_normal();
    std::vector<std::string> inputs = {(top / "examples" / "demo.mid").string()};
    for (const auto& entry : fs::directory_iterator(top / "tests" / "data" / "roundtrip"))
        if (entry.path().extension() == ".mid") inputs.push_back(entry.path().string());
    scratchdir d;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        ASSERT_EQ(0, tonexlat({input, d.file("first.mus")}).status);
        const runresult back = tonexlatmidi({d.file("first.mus"), d.file("back.mid")});
        ASSERT_EQ(0, back.status) << back.err;
        EXPECT_EQ("", back.err);
        ASSERT_EQ(0, tonexlat({d.file("back.mid"), d.file("again.mus")}).status);
        EXPECT_EQ(readbytes(d.file("first.mus")), readbytes(d.file("again.mus")));
    }
}

TEST(MidiCommand, NeverOverwritesAMusFileNorItsInput) {
    scratchdir d;
    writebytes(d.file("a.mus"), song);
    const bytes other = musfile({0x60});
    writebytes(d.file("b.mus"), other);
    const runresult named = tonexlatmidi({"a.mus", "b.mus"}, {}, d.path);
    EXPECT_EQ(1, named.status);
    EXPECT_EQ("refusing to overwrite MUS file b.mus\n", named.err);
    EXPECT_EQ(other, readbytes(d.file("b.mus")));
    const runresult appended =
        runtool("/bin/sh", {"-c", toolpath("tonexlat-midi") + " a.mus - >> a.mus"}, {}, d.path);
    EXPECT_EQ(1, appended.status);
    EXPECT_EQ("refusing to overwrite input file -\n", appended.err);
    EXPECT_EQ(song, readbytes(d.file("a.mus")));
}

TEST(MidiCommand, ManyFilesIntoADirectory) {
    scratchdir d;
    writebytes(d.file("e1m1.mus"), song);
    writebytes(d.file("loud.mus"), musfile({0x10, 0xBC, 0xC8, 0x60}));
    const runresult r = tonexlatmidi({"--out-dir", "mid", "e1m1.mus", "loud.mus", "gone.mus"}, {}, d.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("loud.mus: volume 200 of the play note at offset 16 is above 127: sent as 127\n"
              "gone.mus: failed to load gone.mus\n2 files converted, 1 failed\n",
              r.err);
    EXPECT_EQ(songmidi, readbytes(d.file("mid/e1m1.mid")));
    EXPECT_EQ((std::vector<std::string>{"e1m1.mid", "loud.mid"}), listdir(d.file("mid")));
}
