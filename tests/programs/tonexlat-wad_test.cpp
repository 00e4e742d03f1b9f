// The tonexlat-wad command, run as a user would run it: Freedoom's two
// archives converted and converted back, every lump against tonexlat's
// conversion of it and the check's reports; hand-made archives for
// failures, --keep-going, the listing read back by Python's JSON reader,
// extraction that never writes outside its directory, damaged archives,
// standard input and output, and the usage; tonexlat-check on archives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "midibytes.h"
#include "runtool.h"
#include "tonexlat/tonexlat.h"
#include "wadbytes.h"

namespace fs = std::filesystem;

namespace {

using namespace wadsongs;

runresult wadtool(const std::vector<std::string>& args, const bytes& input = {}, const std::string& cwd = ".") {
    return runtool(toolpath("tonexlat-wad"), args, input, cwd);
}

runresult checktool(const std::vector<std::string>& args, const std::string& cwd = ".") {
    return runtool(toolpath("tonexlat-check"), args, {}, cwd);
}

std::string asstring(const bytes& b) { return std::string(b.begin(), b.end()); }

// Every file under `dir`, with its bytes; a link as "-> TARGET".
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[name] = asstring(readbytes(e.path().string()));
        else
            files[name] = "(directory)";
    }
    return files;
}

// One too big, one broken, one that converts; and a marker between.
struct fixture {
    scratchdir dir;
    bytes wad;
    fixture() {
        const bytes big = toobig();
        const u32 b = static_cast<u32>(12 + big.size()), c = b + static_cast<u32>(brokenvarlen.size());
        wad = wadfile("PWAD", cat({big, brokenvarlen, song}),
                      {{b, static_cast<u32>(brokenvarlen.size()), "D_BAD"},
                       {12, 0, "M_START"},
                       {12, static_cast<u32>(big.size()), "D_BIG"},
                       {c, static_cast<u32>(song.size()), "D_E1M1"}});
        writebytes(dir.file("in.wad"), wad);
        writebytes(dir.file("song.wad"), wadfile("IWAD", song, {{12, static_cast<u32>(song.size()), "D_E1M1"}}));
    }
};

const char* const failures =
    "D_BAD: parsemidi: broken variable lengthsome failure in parsemidi\n"
    "D_BIG: writebytes: mus track too big!\n";

}  // namespace

TEST(WadCommand, FreedoomsMusicConvertsLumpByLumpAndBack) {
    for (const char* path : {"/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(path)) << "Freedoom's archives are missing: apt-get install freedoom";
        scratchdir d;
        const runresult r = wadtool({"mus", path, "out.wad"}, {}, d.path);
        ASSERT_EQ(0, r.status) << r.err.substr(0, 2000);
        const wadread in = readwad(readbytes(path)), out = readwad(readbytes(d.file("out.wad")));
        EXPECT_EQ(in.id, out.id);
        ASSERT_EQ(in.lumps.size(), out.lumps.size());
        std::string remarks;
        std::vector<std::string> lumpfiles;
        int songs = 0;
        for (std::size_t i = 0; i < in.lumps.size(); i++) {
            const wadlumpread &a = in.lumps[i], &b = out.lumps[i];
            ASSERT_EQ(a.rawname, b.rawname) << i;
            if (a.data.size() < 4 || std::string(a.data.begin(), a.data.begin() + 4) != "MThd") {
                ASSERT_EQ(a.data, b.data) << a.name << " is not music and must stay as it was";
                continue;
            }
            // The lump as a file of its own, through tonexlat.
            songs++;
            writebytes(d.file(a.name + ".mid"), a.data);
            const runresult alone = tonexlat({a.name + ".mid", a.name + ".mus"}, {}, d.path);
            ASSERT_EQ(0, alone.status) << a.name;
            EXPECT_EQ(readbytes(d.file(a.name + ".mus")), b.data) << a.name;
            std::size_t at = 0;
            for (std::size_t end; (end = alone.err.find('\n', at)) != std::string::npos; at = end + 1)
                remarks += a.name + ": " + alone.err.substr(at, end + 1 - at);
            lumpfiles.push_back(a.name + ".mus");
        }
        EXPECT_GT(songs, 30);
        EXPECT_TRUE(r.err == remarks) << "the remarks are tonexlat's, each after its lump's name";

        // Back to MIDI and to MUS again: the same archive, byte for byte.
        const runresult back = wadtool({"midi", "out.wad", "back.wad"}, {}, d.path);
        ASSERT_EQ(0, back.status) << back.err.substr(0, 2000);
        const runresult again = wadtool({"mus", "back.wad", "again.wad"}, {}, d.path);
        ASSERT_EQ(0, again.status);
        EXPECT_TRUE(readbytes(d.file("out.wad")) == readbytes(d.file("again.wad")));

        // The check of the archive says what the check of each lump says.
        const runresult whole = checktool({"out.wad"}, d.path);
        const runresult each = checktool(lumpfiles, d.path);
        std::string renamed = "\n" + each.out;
        for (const std::string& file : lumpfiles) {
            const std::string name = file.substr(0, file.size() - 4);
            const std::string from = "\n" + file + ": ", to = "\nout.wad(" + name + "): ";
            const std::size_t at = renamed.find(from);
            ASSERT_NE(std::string::npos, at) << file;
            renamed.replace(at, from.size(), to);
        }
        EXPECT_EQ(each.status, whole.status);
        EXPECT_EQ(renamed.substr(1), whole.out);
        EXPECT_EQ("", whole.err);
    }
}

TEST(WadCommand, ALumpThatDoesNotConvertWritesNothingUnlessKeepGoing) {
    fixture f;
    writebytes(f.dir.file("old.wad"), {'o', 'l', 'd'});
    for (const char* out : {"new.wad", "old.wad", "-"}) {
        const runresult r = wadtool({"mus", "in.wad", out}, {}, f.dir.path);
        EXPECT_EQ(1, r.status) << out;
        EXPECT_EQ(std::string(failures) + "wad: 2 of 3 MIDI lumps do not convert\n", r.err) << out;
        EXPECT_EQ("", r.out);
    }
    EXPECT_FALSE(fs::exists(f.dir.file("new.wad")));
    EXPECT_EQ((bytes{'o', 'l', 'd'}), readbytes(f.dir.file("old.wad")));

    // Options may come anywhere after the action.
    const runresult kept = wadtool({"mus", "in.wad", "--keep-going", "old.wad"}, {}, f.dir.path);
    EXPECT_EQ(0, kept.status);
    EXPECT_EQ("D_BAD: parsemidi: broken variable lengthsome failure in parsemidi\n"
              "D_BAD: left as it was\n"
              "D_BIG: writebytes: mus track too big!\n"
              "D_BIG: left as it was\n",
              kept.err);
    const wadread in = readwad(f.wad), out = readwad(readbytes(f.dir.file("old.wad")));
    ASSERT_EQ(4u, out.lumps.size());
    EXPECT_EQ(in.lumps[0].data, out.lumps[0].data);
    EXPECT_EQ("M_START", out.lumps[1].name);
    EXPECT_EQ(0u, out.lumps[1].size);
    EXPECT_EQ(in.lumps[2].data, out.lumps[2].data);
    EXPECT_EQ(songmus, out.lumps[3].data);
}

TEST(WadCommand, StandardInputAndOutputAndTheInputNeverOverwritten) {
    fixture f;
    const bytes want = wadfile("IWAD", songmus, {{12, static_cast<u32>(songmus.size()), "D_E1M1"}});
    const runresult piped = wadtool({"mus", "-", "-"}, readbytes(f.dir.file("song.wad")), f.dir.path);
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(asstring(want), piped.out);
    EXPECT_EQ("", piped.err);

    const runresult same = wadtool({"mus", "song.wad", "./song.wad"}, {}, f.dir.path);
    EXPECT_EQ(1, same.status);
    EXPECT_EQ("refusing to overwrite input file ./song.wad\n", same.err);
    const runresult missing = wadtool({"midi", "gone.wad", "x.wad"}, {}, f.dir.path);
    EXPECT_EQ(1, missing.status);
    EXPECT_EQ("failed to load gone.wad\n", missing.err);

    // Nothing to convert: a copy, and the remark.
    const runresult copy = wadtool({"midi", "song.wad", "copy.wad"}, {}, f.dir.path);
    EXPECT_EQ(0, copy.status);
    EXPECT_EQ("wad: no MUS lumps, nothing converted\n", copy.err);
    EXPECT_EQ(readbytes(f.dir.file("song.wad")), readbytes(f.dir.file("copy.wad")));
}

TEST(WadCommand, DamagedArchivesAreRefusedAndNothingIsWritten) {
    scratchdir d;
    bytes pastend = wadfile("PWAD", song, {{12, static_cast<u32>(song.size()), "D_\x1b]2;x"}});
    pastend[8] = 200;  // the directory's offset
    bytes lumppast = wadfile("PWAD", song, {{12, static_cast<u32>(song.size()) + 20, "D_\x1b]2;x"}});
    const struct {
        bytes file;
        const char* err;
    } cases[] = {
        {{'P', 'W', 'A', 'D', 0}, "wad: the file of 5 bytes is shorter than the header of 12\n"},
        {song, "wad: not a WAD file (no IWAD or PWAD header)\n"},
        {pastend, "wad: directory offset 200 is outside the file of 65 bytes\n"},
        {lumppast, "wad: lump 0 (D_\\u001b]2;x) runs past the end of the file: offset 12, size 57, file 65 bytes\n"},
    };
    for (const auto& c : cases) {
        writebytes(d.file("bad.wad"), c.file);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"list", "bad.wad"}, {"mus", "bad.wad", "out.wad"}, {"midi", "bad.wad", "out.wad"},
                 {"extract", "bad.wad", "dir"}}) {
            const runresult r = wadtool(args, {}, d.path);
            EXPECT_EQ(1, r.status) << args[0];
            EXPECT_EQ(c.err, r.err) << args[0];
            EXPECT_EQ("", r.out) << args[0];
        }
        EXPECT_EQ((std::vector<std::string>{"bad.wad"}), [&] {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(d.path)) names.push_back(e.path().filename().string());
            return names;
        }());
    }
}

TEST(WadCommand, ListingAsTextAndAsJsonReadBack) {
    fixture f;
    const runresult text = wadtool({"list", "in.wad"}, {}, f.dir.path);
    EXPECT_EQ(0, text.status);
    EXPECT_EQ("", text.err);
    EXPECT_EQ("in.wad: PWAD, 4 lumps, 3 music (3 MIDI, 0 MUS)\n"
              " index  name      kind          size  music\n"
              "     0  D_BAD     midi            33  can't be converted: parsemidi: broken variable length; some "
              "failure in parsemidi\n"
              "     1  M_START   marker           0\n"
              "     2  D_BIG     midi         80029  can't be converted: writebytes: mus track too big!; the whole "
              "score needs 80005 bytes, 14470 more than 65535\n"
              "     3  D_E1M1    midi            37  converts, score 10 of 65535 bytes (0.0%)\n",
              text.out);
    const runresult json = wadtool({"list", "--json", "-"}, f.wad, f.dir.path);
    EXPECT_EQ(0, json.status);
    const std::string program =
        "import json, sys\n"
        "o = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "print(o['file'], o['identification'], o['lump_count'], o['midi_count'], o['mus_count'])\n"
        "for l in o['lumps']: print(l['index'], l['name'], l['kind'], l['size'], l['converts'], l['score_bytes'],"
        " l['too_big'], l['reason'])\n";
    const runresult read = runtool("/usr/bin/env", {"python3", "-c", program}, bytes(json.out.begin(), json.out.end()));
    EXPECT_NE(127, read.status) << "python3 is missing: install the Debian package python3";
    EXPECT_EQ("- PWAD 4 3 0\n"
              "0 D_BAD midi 33 False None False parsemidi: broken variable length; some failure in parsemidi\n"
              "1 M_START marker 0 None None None None\n"
              "2 D_BIG midi 80029 False 80005 True writebytes: mus track too big!\n"
              "3 D_E1M1 midi 37 True 10 False None\n",
              read.out)
        << read.err;
}

TEST(WadCommand, ExtractWritesOnlyInsideItsDirectory) {
    scratchdir d;
    const bytes wrapped = rmid(song);
    const u32 b = static_cast<u32>(12 + song.size()), c = b + static_cast<u32>(songmus.size());
    writebytes(d.file("in.wad"),
               wadfile("PWAD", cat({song, songmus, wrapped}),
                       {{12, static_cast<u32>(song.size()), "../../x"},
                        {12, static_cast<u32>(song.size()), "/tmp/x"},
                        {b, static_cast<u32>(songmus.size()), "\x1b]0;t\x07"},
                        {b, static_cast<u32>(songmus.size()), ""},
                        {c, static_cast<u32>(wrapped.size()), "D_E1M1"},
                        {b, static_cast<u32>(songmus.size()), "d_e1m1"},
                        {b, static_cast<u32>(songmus.size()), ".."},
                        {0, 0, "D_MARK"}}));
    fs::create_directory(d.file("out"));
    // An old file is replaced; a link at a name is replaced, not followed.
    writebytes(d.file("out/%2E%2E.mus"), {'o', 'l', 'd'});
    writebytes(d.file("victim"), {'v'});
    fs::create_symlink("../victim", d.file("out/d_e1m1~5.mus"));
    const runresult r = wadtool({"extract", "in.wad", "out"}, {}, d.path);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const std::map<std::string, std::string> want = {
        {"%2E%2E%2F%2E%2E%2Fx.mid", asstring(song)},
        {"%2Ftmp%2Fx.mid", asstring(song)},
        {"%1B]0;t%07.mus", asstring(songmus)},
        {"~3.mus", asstring(songmus)},
        {"D_E1M1~4.mid", asstring(song)},
        {"d_e1m1~5.mus", asstring(songmus)},
        {"%2E%2E.mus", asstring(songmus)},
    };
    EXPECT_EQ(want, tree(d.file("out")));
    EXPECT_EQ((bytes{'v'}), readbytes(d.file("victim")));
    EXPECT_EQ((std::vector<std::string>{"in.wad", "out", "victim"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d.path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }());

    // All to one format, into a directory made for it.
    const runresult tomidi = wadtool({"extract", "--midi", "in.wad", "mid"}, {}, d.path);
    EXPECT_EQ(0, tomidi.status) << tomidi.err;
    EXPECT_EQ(asstring(songmid), tree(d.file("mid"))["~3.mid"]);
    EXPECT_EQ(7u, tree(d.file("mid")).size());
    const runresult tomus = wadtool({"extract", "in.wad", "--mus", "mus"}, {}, d.path);
    EXPECT_EQ(0, tomus.status) << tomus.err;
    EXPECT_EQ(asstring(songmus), tree(d.file("mus"))["D_E1M1~4.mus"]);

    const runresult both = wadtool({"extract", "--mus", "--midi", "in.wad", "x"}, {}, d.path);
    EXPECT_EQ(1, both.status);
    EXPECT_TRUE(both.err.starts_with("tonexlat-wad: --mus and --midi exclude each other\nusage: ")) << both.err;
    const runresult nodir = wadtool({"extract", "in.wad", "no/such/dir"}, {}, d.path);
    EXPECT_EQ(1, nodir.status);
    EXPECT_EQ("failed to make directory no/such/dir\n", nodir.err);
}

TEST(WadCommand, ExtractFailsWholeUnlessKeepGoing) {
    fixture f;
    const runresult failed = wadtool({"extract", "--mus", "in.wad", "out"}, {}, f.dir.path);
    EXPECT_EQ(1, failed.status);
    EXPECT_EQ(std::string(failures) + "wad: 2 of 3 MIDI lumps do not convert\n", failed.err);
    EXPECT_FALSE(fs::exists(f.dir.file("out")));
    const runresult kept = wadtool({"extract", "--mus", "--keep-going", "in.wad", "out"}, {}, f.dir.path);
    EXPECT_EQ(0, kept.status);
    const std::map<std::string, std::string> files = tree(f.dir.file("out"));
    EXPECT_EQ(asstring(brokenvarlen), files.at("D_BAD.mid"));
    EXPECT_EQ(80029u, files.at("D_BIG.mid").size());
    EXPECT_EQ(asstring(songmus), files.at("D_E1M1.mus"));
    EXPECT_EQ(3u, files.size());
}

TEST(WadCommand, UsageHelpAndVersion) {
    const runresult help = wadtool({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(help.out.starts_with("usage: tonexlat-wad list [--json] FILE.wad\n")) << help.out;
    const std::string usage = help.out.substr(0, help.out.find("Works on"));
    const runresult version = wadtool({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("tonexlat-wad ") + tonexlat_version() + "\n", version.out);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"list"}, usage},
        {{"list", "a.wad", "b.wad"}, usage},
        {{"mus", "a.wad"}, usage},
        {{"extract", "a", "b", "c"}, usage},
        {{"convert", "a.wad"}, "tonexlat-wad: unknown action convert\n" + usage},
        {{"mus", "--json", "a.wad", "b.wad"}, "tonexlat-wad: unknown option --json\n" + usage},
        {{"list", "--keep-going", "a.wad"}, "tonexlat-wad: unknown option --keep-going\n" + usage},
        {{"midi", "--mus", "a.wad", "b.wad"}, "tonexlat-wad: unknown option --mus\n" + usage},
    };
    for (const auto& c : cases) {
        const runresult r = wadtool(c.args);
        EXPECT_EQ(1, r.status) << c.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
    }
    // After "--", a name that starts with "-" is a file.
    scratchdir d;
    writebytes(d.file("-x.wad"), wadfile("PWAD", {}, {}));
    const runresult dashed = wadtool({"list", "--", "-x.wad"}, {}, d.path);
    EXPECT_EQ(0, dashed.status);
    EXPECT_TRUE(dashed.out.starts_with("-x.wad: PWAD, 0 lumps, no music\n")) << dashed.out;
}

TEST(WadCommand, CheckReportsEachMusicLumpOfAnArchive) {
    fixture f;
    writebytes(f.dir.file("empty.wad"), wadfile("PWAD", {}, {}));
    writebytes(f.dir.file("bad.wad"), {'I', 'W', 'A', 'D', 1, 0, 0, 0, 12, 0, 0, 0});
    const runresult r = checktool({"-q", "song.wad", "empty.wad", "in.wad", "bad.wad"}, f.dir.path);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("in.wad(D_BAD): MIDI file, can't be converted: parsemidi: broken variable length; some failure in "
              "parsemidi\n"
              "in.wad(D_BIG): MIDI file, can't be converted: writebytes: mus track too big!\n"
              "  too big: the whole score needs 80005 bytes, 14470 more than 65535; it passes 65535 bytes at "
              "117.029 s\n"
              "bad.wad: can't be read: wad: a lump count of 1 needs a directory of 16 bytes, more than the file of "
              "12 bytes holds\n",
              r.out);
    const runresult one = checktool({"song.wad"}, f.dir.path);
    EXPECT_EQ(0, one.status);
    EXPECT_EQ("song.wad(D_E1M1): MIDI file, converts\n"
              "  score 10 of 65535 bytes (0.0%), file 37 bytes, 0.500 s\n"
              "  MUS channels 0\n"
              "  instruments 5\n",
              one.out);
    const runresult json = checktool({"--json", "song.wad"}, f.dir.path);
    EXPECT_TRUE(json.out.starts_with("{\"file\":\"song.wad(D_E1M1)\",\"kind\":\"midi\",\"verdict\":\"ok\"")) << json.out;
}
