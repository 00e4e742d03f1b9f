// The tonexlat-render command line, run as a user would run it: its output
// names, the WAV file and the register log, its options, and the inputs it
// refuses, each with a clear message and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gamefiles.h"
#include "genmidibytes.h"
#include "midibytes.h"
#include "musbytes.h"
#include "runtool.h"
#include "sandbox.h"
#include "wadbytes.h"
#include "tonexlat/tonexlat.h"

namespace fs = std::filesystem;

namespace {

const char usage[] = "usage: tonexlat-render [options] infile [outfile]\n";

// Program 8 plays key 60 for 70 ticks (frame 24858).
const bytes song = musfile({0x40, 0x00, 0x08, 0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60});
// Its register log after the 239 start-up writes: program 8 loaded into
// voice 0 (a silent modulator, FM), the carrier at level 6, key 60
// (0x12B1), and its key off.
const char* const song_log =
    "0 043 3f\n0 023 21\n0 063 f2\n0 083 5f\n0 0e3 00\n0 040 3f\n0 020 21\n0 060 f2\n0 080 5f\n0 0e0 00\n"
    "0 0c0 30\n0 043 06\n0 0a0 b1\n0 0b0 32\n24858 0b0 12\n";

std::string asstring(const bytes& b) { return std::string(b.begin(), b.end()); }

runresult render(const std::vector<std::string>& args, const bytes& input = {}, const std::string& cwd = ".") {
    return runtool(toolpath("tonexlat-render"), args, input, cwd);
}

std::vector<std::string> listdir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a log after the first `skip`.
std::string after(const std::string& log, std::size_t skip) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < skip && at != std::string::npos; i++) at = log.find('\n', at) + 1;
    return at == std::string::npos ? "" : log.substr(at);
}

u32 le32(const bytes& b, std::size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

// A directory with the hand bank as bank.op2 and the song as song.mus.
struct workdir : scratchdir {
    workdir() {
        writebytes(file("bank.op2"), handbank());
        writebytes(file("song.mus"), song);
    }
};

TEST(RenderCommand, UsageHelpAndVersion) {
    for (const auto& args : {std::vector<std::string>{}, {"a", "b", "c"}, {"--opl3"}}) {
        const runresult r = render(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(usage, r.err);
        EXPECT_EQ("", r.out);
    }
    const runresult help = render({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.rfind(usage, 0)) << help.out;
    for (const char* option : {"--bank FILE", "--opl3", "--driver VERSION", "--music-volume N", "--rate HZ",
                               "--loops N", "--lump NAME", "--registers"})
        EXPECT_NE(std::string::npos, help.out.find(option)) << option;
    EXPECT_EQ(tonexlat_render_audio() != TONEXLAT_OK, help.out.find("no chip emulator") != std::string::npos);
    const runresult version = render({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("tonexlat-render ") + tonexlat_version() + "\n", version.out);
}

TEST(RenderCommand, TheRegisterLogToTheNamedOrDerivedFile) {
    workdir d;
    const runresult named = render({"--bank", "bank.op2", "--registers", "song.mus", "log"}, {}, d.path);
    ASSERT_EQ(0, named.status) << named.err;
    EXPECT_EQ("", named.err);
    const std::string log = asstring(readbytes(d.file("log")));
    EXPECT_EQ(0u, log.rfind("0 040 3f\n0 041 3f\n", 0));
    EXPECT_EQ(song_log, after(log, 239));
    // Derived with "txt"; "-" reads standard input and writes standard output.
    EXPECT_EQ(0, render({"--bank=bank.op2", "--registers", "song.mus"}, {}, d.path).status);
    EXPECT_EQ(log, asstring(readbytes(d.file("song.txt"))));
    const runresult piped = render({"--registers", "--bank", "bank.op2", "-", "-"}, song, d.path);
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ(log, piped.out);
    // Options: music volume 8 puts the carrier at 19; a second pass starts
    // at the score end with its note on voice 1.
    const runresult options = render({"--bank", "bank.op2", "--registers", "--music-volume", "8", "--loops", "2",
                                      "--driver", "first", "--opl3", "song.mus", "-"},
                                     {}, d.path);
    ASSERT_EQ(0, options.status) << options.err;
    const std::string tail = after(options.out, 476);
    EXPECT_EQ(0u, tail.find("0 043 3f\n")) << tail;
    EXPECT_NE(std::string::npos, tail.find("0 0c0 30\n0 043 13\n")) << tail;
    EXPECT_NE(std::string::npos, tail.find("24858 0a1 b1\n24858 0b1 32\n49716 0b1 12\n")) << tail;
}

TEST(RenderCommand, ALumpOfAnArchiveIsFoundByItsNameAsTheEngineFindsIt) {
    // Two lumps named D_SONG: the last plays, found without regard to case;
    // a name that no lump has is said, and nothing is written.
    workdir d;
    const bytes other = musfile({0x40, 0x00, 0x09, 0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60});
    bytes data = cat({other, song});
    writebytes(d.file("songs.wad"),
               wadfile("PWAD", data,
                       {{0, 0, "M_START"},
                        {12, static_cast<u32>(other.size()), "D_SONG"},
                        {static_cast<u32>(12 + other.size()), static_cast<u32>(song.size()), "D_SONG"}}));
    const runresult r = render({"--bank", "bank.op2", "--registers", "--lump", "d_song", "songs.wad", "-"}, {}, d.path);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(song_log, after(r.out, 239));
    const runresult missing = render({"--bank", "bank.op2", "--registers", "--lump", "D_NONE", "songs.wad", "out.txt"}, {}, d.path);
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ("tonexlat-render: no lump D_NONE in songs.wad\n", missing.err);
    const runresult notwad = render({"--bank", "bank.op2", "--registers", "--lump", "D_SONG", "song.mus", "out.txt"}, {}, d.path);
    EXPECT_EQ(1, notwad.status);
    EXPECT_EQ("wad: not a WAD file (no IWAD or PWAD header)\n", notwad.err);
    EXPECT_EQ((std::vector<std::string>{"bank.op2", "song.mus", "songs.wad"}), listdir(d.path));
}

TEST(RenderCommand, AWavFileOfTheSong) {
    if (tonexlat_render_audio() != TONEXLAT_OK) {
        workdir d;
        const runresult r = render({"--bank", "bank.op2", "song.mus"}, {}, d.path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("tonexlat-render: this build has no chip emulator (it was built without libadplug): "
                  "only --registers works\n",
                  r.err);
        EXPECT_EQ((std::vector<std::string>{"bank.op2", "song.mus"}), listdir(d.path));
        return;
    }
    workdir d;
    const runresult r = render({"--bank", "bank.op2", "song.mus"}, {}, d.path);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const bytes wav = readbytes(d.file("song.wav"));
    ASSERT_GT(wav.size(), 44u + 4 * 24858);
    const std::size_t data = wav.size() - 44;
    EXPECT_EQ(0u, data % 4);
    const bytes head = {'R', 'I', 'F', 'F'}, format = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                                        0x34, 0xC2, 0, 0, 0xD0, 0x08, 0x03, 0, 4, 0, 16, 0,
                                                        'd', 'a', 't', 'a'};
    EXPECT_EQ(head, bytes(wav.begin(), wav.begin() + 4));
    EXPECT_EQ(36 + data, le32(wav, 4));
    EXPECT_EQ(format, bytes(wav.begin() + 8, wav.begin() + 40));
    EXPECT_EQ(data, le32(wav, 40));
    // The same on standard output, and at 44,100 Hz: its rate in the header.
    const runresult out = render({"--bank", "bank.op2", "song.mus", "-"}, {}, d.path);
    EXPECT_EQ(asstring(wav), out.out);
    const runresult cd = render({"--bank", "bank.op2", "--rate=44100", "song.mus", "-"}, {}, d.path);
    ASSERT_EQ(0, cd.status);
    const bytes cdwav(cd.out.begin(), cd.out.end());
    EXPECT_EQ(44100u, le32(cdwav, 24));
    EXPECT_EQ(176400u, le32(cdwav, 28));
    EXPECT_NEAR(data / 4 / 49716.0, (cdwav.size() - 44) / 4 / 44100.0, 0.01);
}

TEST(RenderCommand, AMidiFileIsConvertedFirstWithItsRemarks) {
    workdir d;
    const bytes midi = smf(0, 70, {cat({meta(0, 0x03, bytes{'a'}), ev(0, {0xC0, 8}), ev(0, {0x90, 60, 127}),
                                        ev(70, {0x80, 60, 0}), endoftrack()})});
    writebytes(d.file("song.mid"), midi);
    ASSERT_EQ(0, tonexlat({"song.mid", "converted.mus"}, {}, d.path).status);
    const std::vector<std::string> how =
        tonexlat_render_audio() == TONEXLAT_OK ? std::vector<std::string>{} : std::vector<std::string>{"--registers"};
    std::vector<std::string> frommidi = {"--bank", "bank.op2"}, frommus = frommidi;
    frommidi.insert(frommidi.end(), how.begin(), how.end());
    frommus.insert(frommus.end(), how.begin(), how.end());
    frommidi.insert(frommidi.end(), {"song.mid", "-"});
    frommus.insert(frommus.end(), {"converted.mus", "-"});
    const runresult a = render(frommidi, {}, d.path), b = render(frommus, {}, d.path);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ("unneeded meta event stripped\n", a.err);
    EXPECT_EQ("", b.err);
    EXPECT_EQ(b.out, a.out);
    EXPECT_FALSE(a.out.empty());
}

TEST(RenderCommand, TheDefaultBankIsFreedoomsAndItsLackIsSaid) {
    workdir d;
    const runresult given = render({"--registers", "--bank", freedoom2_wad, "song.mus", "-"}, {}, d.path);
    const runresult byitself = render({"--registers", "song.mus", "-"}, {}, d.path);
    ASSERT_EQ(0, given.status) << given.err << " (apt-get install freedoom)";
    EXPECT_EQ(given.out, byitself.out);
    EXPECT_NE(render({"--registers", "--bank", "bank.op2", "song.mus", "-"}, {}, d.path).out, given.out);
    // With an empty directory over the game data, there is none.
    fs::create_directory(d.file("empty"));
    sandbox how;
    how.bindsource = d.file("empty");
    how.bindtarget = "/usr/share/games/doom";
    const sandboxresult r = runsandboxed(how, toolpath("tonexlat-render"), {"--registers", "song.mus"}, {}, d.path);
    if (!r.impossible.empty()) GTEST_SKIP() << r.impossible;
    EXPECT_EQ(1, r.run.status);
    EXPECT_EQ("tonexlat-render: no instrument bank: give one with --bank FILE, or install Debian's freedoom "
              "package (/usr/share/games/doom/freedoom2.wad)\n",
              r.run.err);
    EXPECT_EQ((std::vector<std::string>{"bank.op2", "empty", "song.mus"}), listdir(d.path));
}

// One message that says why, status 1, and no file written, for audio and
// for the register log alike.
TEST(RenderCommand, RefusalsSayWhyAndWriteNothing) {
    bytes tinywad = {'P', 'W', 'A', 'D', 1, 0, 0, 0, 16, 0, 0, 0, 0x60, 0, 0, 0, 12, 0, 0, 0, 4, 0, 0, 0};
    for (char c : std::string("D_E1M1\0\0", 8)) tinywad.push_back(static_cast<u8>(c));
    struct refusal {
        const char* what;
        std::vector<std::string> args;
        bytes input;  // as in.mus
        std::string err;
    } cases[] = {
        {"event type 5", {"in.mus"}, musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), "musread: event type 5 at offset 18\n"},
        {"a short header", {"in.mus"}, bytes{'M', 'U', 'S', 0x1A, 1},
         "musread: file ends at offset 5, inside the 16-byte header\n"},
        {"no score end", {"in.mus"}, musfile({0x10, 0x3C}),
         "musread: score data runs out at offset 18, before a score end\n"},
        {"a MIDI file tonexlat refuses", {"in.mus"}, smf(0, 96, {bytes{0x00, 0x90, 0x3C}}), "as tonexlat says"},
        {"a bank of the wrong size", {"--bank", "in.mus", "song.mus"}, bytes(100, 0),
         "genmidi: the bank is 100 bytes, not the 11908 of a GENMIDI lump or a WAD that holds one\n"},
        {"a WAD without GENMIDI", {"--bank", "in.mus", "song.mus"}, tinywad,
         "genmidi: the WAD holds no GENMIDI lump\n"},
        {"rate 0", {"--rate", "0", "song.mus"}, {},
         "tonexlat-render: --rate takes a rate in Hz from 1000 to 384000, not '0'\n"},
        {"loops 0", {"--loops", "0", "song.mus"}, {},
         "tonexlat-render: --loops takes a number of times from 1 to 1000, not '0'\n"},
        {"music volume 16", {"--music-volume=16", "song.mus"}, {},
         "tonexlat-render: --music-volume takes a setting from 0 to 15, not '16'\n"},
        {"an unknown driver", {"--driver", "doom2", "song.mus"}, {},
         "tonexlat-render: --driver takes late, second or first, not 'doom2'\n"},
        {"an unknown option", {"--louder", "song.mus"}, {},
         std::string("tonexlat-render: unknown option --louder\n") + usage},
        {"a missing value at the end", {"--loops"}, {}, std::string("tonexlat-render: --loops needs a value\n") + usage},
        {"a missing input", {"nosuch.mus"}, {}, "failed to load nosuch.mus\n"},
        {"the input as output", {"song.mus", "song.mus"}, {}, "refusing to overwrite input file song.mus\n"},
        {"the bank as output", {"song.mus", "./bank.op2"}, {}, "refusing to overwrite input file ./bank.op2\n"},
    };
    for (const refusal& c : cases) {
        for (bool registers : {true, false}) {
            if (!registers && tonexlat_render_audio() != TONEXLAT_OK) continue;
            workdir d;
            std::vector<std::string> args;
            if (registers) args.push_back("--registers");
            if (std::find(c.args.begin(), c.args.end(), "--bank") == c.args.end()) args.insert(args.end(), {"--bank", "bank.op2"});
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (!c.input.empty()) writebytes(d.file("in.mus"), c.input);
            const std::vector<std::string> before = listdir(d.path);
            const runresult r = render(args, {}, d.path);
            EXPECT_EQ(1, r.status) << c.what;
            const std::string err = c.err == "as tonexlat says" ? tonexlat({"-", "-"}, c.input).err : c.err;
            EXPECT_NE("", err);
            EXPECT_EQ(err, r.err) << c.what << (registers ? " (--registers)" : "");
            EXPECT_EQ("", r.out) << c.what;
            EXPECT_EQ(before, listdir(d.path)) << c.what;
            EXPECT_EQ(song, readbytes(d.file("song.mus"))) << c.what;
            EXPECT_EQ(handbank(), readbytes(d.file("bank.op2"))) << c.what;
        }
    }
}

}  // namespace
