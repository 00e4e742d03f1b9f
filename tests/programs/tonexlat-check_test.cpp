// The tonexlat-check command, run as a program: its exit statuses, its
// exact report lines, -q, standard input, usage errors, the JSON lines read
// back by Python's JSON reader, file names that must not forge or break a
// line, and every fixture of the tree checked against what the tonexlat
// command does with it and against the library's own report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "midibytes.h"
#include "runtool.h"
#include "sandbox.h"
#include "tonexlat/tonexlat.h"

#include <cstdlib>
#include <cstring>

namespace {

std::string checkbin() { return toolpath("tonexlat-check"); }

// 96 ticks a quarter note at 120 beats a minute: 96 ticks are 0.500 s.
const bytes cleanfile = smf(0, 96, {cat({ev(0, {0xC0, 0}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                          endoftrack()})});
// Note aftertouch at 0.250 s, and a note-off velocity.
const bytes riskyfile = smf(0, 96, {cat({ev(0, {0xC0, 0}), ev(0, {0x90, 60, 100}), ev(48, {0xA0, 60, 16}),
                                          ev(48, {0x80, 60, 64}), endoftrack()})});
const bytes badfile = cat({chunk("MThx", {0, 0, 0, 1, 0, 96})});
// A track name at 0, then the first note at 0.500 s: a silent start.
const bytes latefile = smf(0, 96, {cat({meta(0, 0x03, {'a'}), ev(96, {0x90, 60, 64}), ev(96, {0x80, 60, 0}),
                                         endoftrack()})});
// One instrument, 25; channel 0 plays key 60 at volume 100 for 70 ticks.
const bytes musfile = {'M', 'U', 'S', 0x1A, 7, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 25, 0,
                       0x90, 0xBC, 100, 70, 0x00, 60, 0x60};

const char* const cleanreport =
    "clean.mid: MIDI file, converts\n"
    "  score 10 of 65535 bytes (0.0%), file 37 bytes, 0.500 s\n"
    "  MUS channels 0\n"
    "  instruments 0\n";

// The report of riskyfile under the name NAME.
std::string riskyreport(const std::string& name) {
    return name +
           ": MIDI file, converts with risks\n"
           "  score 10 of 65535 bytes (0.0%), file 41 bytes, 0.500 s\n"
           "  MUS channels 0\n"
           "  instruments 0\n"
           "  risk: 1 note aftertouch event lost, first at 0.250 s, MIDI channel 1\n"
           "  dropped, harmless: 1 note-off velocity (MUS releases have none)\n";
}

const char* const badreport =
    "bad.mid: MIDI file, can't be converted: parsemidi: missing header; some failure in parsemidi\n";
const char* const missingreport = "missing.mid: can't be read: No such file or directory\n";

struct fixtures {
    scratchdir dir;
    fixtures() {
        writebytes(dir.file("clean.mid"), cleanfile);
        writebytes(dir.file("risky.mid"), riskyfile);
        writebytes(dir.file("bad.mid"), badfile);
        writebytes(dir.file("late.mid"), latefile);
        writebytes(dir.file("song.mus"), musfile);
    }
};

runresult check(const fixtures& f, const std::vector<std::string>& args, const bytes& input = {}) {
    return runtool(checkbin(), args, input, f.dir.path);
}

// What Python's JSON reader makes of each line of `json`, printed by `script`
// (which gets the objects as `objects`); the decoding of the bytes as UTF-8
// is strict.
std::string readjson(const std::string& json, const std::string& script) {
    const std::string program =
        "import json, sys\n"
        "objects = [json.loads(line.decode('utf-8')) for line in sys.stdin.buffer]\n" +
        script;
    runresult r = runtool("/usr/bin/env", {"python3", "-c", program}, bytes(json.begin(), json.end()));
    EXPECT_NE(127, r.status) << "python3 is missing: install the Debian package python3";
    EXPECT_EQ(0, r.status) << r.err << "\n" << json;
    return r.out;
}

}  // namespace

TEST(CheckCommand, ExitStatusesAndReports) {
    fixtures f;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"clean.mid"}, 0, cleanreport},
        {{"risky.mid"}, 1, riskyreport("risky.mid")},
        {{"bad.mid"}, 2, badreport},
        {{"clean.mid", "risky.mid"}, 1, cleanreport + riskyreport("risky.mid")},
        // A file that can't be read stops nothing: the others are checked.
        {{"risky.mid", "missing.mid", "clean.mid"}, 2, riskyreport("risky.mid") + missingreport + cleanreport},
        {{"bad.mid", "risky.mid"}, 2, badreport + riskyreport("risky.mid")},
        {{"song.mus"}, 0,
         "song.mus: MUS file, reads\n"
         "  score 7 of 65535 bytes (0.0%), file 25 bytes, 0.500 s\n"
         "  MUS channels 0\n"
         "  instruments 25\n"},
        // The release that holds the silence (2 bytes) and its delay of 70
        // (1), the note (3), a delay of 70 (1), its release (2), the end (1).
        {{"late.mid"}, 0,
         "late.mid: MIDI file, converts\n"
         "  silent start: the song starts with 0.500 s of silence before its first MUS event, note on (MIDI "
         "channel 1, key 60); kept with a silent release\n"
         "  score 10 of 65535 bytes (0.0%), file 39 bytes, 1.000 s\n"
         "  MUS channels 0\n"
         "  instruments none\n"
         "  dropped, harmless: 1 meta event without sound (names, texts, lyrics, markers, signatures, sequencer "
         "data)\n"},
        {{"."}, 2, ".: can't be read: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const runresult r = check(f, c.args);
        EXPECT_EQ(c.status, r.status) << c.args[0];
        EXPECT_EQ(c.out, r.out) << c.args[0];
        EXPECT_EQ("", r.err) << c.args[0];
    }
}

TEST(CheckCommand, QuietShowsOnlyRisksAndFailures) {
    fixtures f;
    runresult r = check(f, {"-q", "clean.mid", "risky.mid", "missing.mid", "song.mus", "bad.mid"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(riskyreport("risky.mid") + missingreport + badreport, r.out);
    r = check(f, {"-q", "clean.mid", "song.mus"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    r = check(f, {"clean.mid", "--json", "risky.mid", "-q"});  // options anywhere
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    EXPECT_TRUE(r.out.starts_with("{\"file\":\"risky.mid\",")) << r.out;
}

TEST(CheckCommand, StandardInput) {
    fixtures f;
    runresult r = check(f, {"-"}, riskyfile);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(riskyreport("-"), r.out);
    // It can be read only once.
    r = check(f, {"-", "clean.mid", "-"}, riskyfile);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(riskyreport("-") + cleanreport + "-: can't be read: standard input was read before\n", r.out);
}

TEST(CheckCommand, HelpVersionAndUsageErrors) {
    fixtures f;
    runresult r = check(f, {"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.out.starts_with("usage: tonexlat-check [--json] [-q] [--driver VERSION] FILE...\n")) << r.out;
    EXPECT_EQ("", r.err);
    const std::string usage = r.out;

    r = check(f, {"--version"});
    EXPECT_EQ(0, r.status);
    std::ostringstream version;
    version << "tonexlat-check " << TONEXLAT_VERSION_MAJOR << "." << TONEXLAT_VERSION_MINOR << "."
            << TONEXLAT_VERSION_PATCH << "\n";
    EXPECT_EQ(version.str(), r.out);

    const struct {
        std::vector<std::string> args;
        std::string err;
    } errors[] = {
        {{}, usage},
        {{"-q", "--json"}, usage},
        {{"--bogus", "clean.mid"}, "tonexlat-check: unknown option --bogus\n" + usage},
        {{"clean.mid", "-x"}, "tonexlat-check: unknown option -x\n" + usage},
        {{"--"}, usage},
        {{"-q", "--"}, usage},
        {{"--driver", "doom2", "clean.mid"}, "tonexlat-check: --driver takes late, second or first, not 'doom2'\n" + usage},
        {{"clean.mid", "--driver"}, "tonexlat-check: --driver takes late, second or first, not ''\n" + usage},
    };
    for (const auto& e : errors) {
        r = check(f, e.args);
        EXPECT_EQ(2, r.status) << e.err;
        EXPECT_EQ(e.err, r.err);
        EXPECT_EQ("", r.out) << "nothing is checked on a usage error";
    }

    // After "--" every argument is a file.
    r = check(f, {"--", "-q", "clean.mid"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string("-q: can't be read: No such file or directory\n") + cleanreport, r.out);
}

TEST(CheckCommand, FailedWriteIsAFailure) {
    // A full device, in a /dev of the command's own.
    const owndevresult r = runinowndev("\"$0\" - >/dev/full", checkbin(), cleanfile);
    if (!r.sandboxed.impossible.empty()) GTEST_SKIP() << r.sandboxed.impossible;
    EXPECT_EQ(2, r.sandboxed.run.status);
    EXPECT_EQ("failed to write to -\n", r.sandboxed.run.err);
    EXPECT_EQ(private_dev_listing, r.dev);

    // Past a file-size limit of one block (512 bytes in dash, 1 KiB in
    // bash): a failed write, not the end of the process by SIGXFSZ.
    fixtures f;
    for (const char* json : {"", "--json "}) {
        const std::string files = " clean.mid risky.mid late.mid song.mus clean.mid risky.mid late.mid song.mus";
        const std::string command = std::string("ulimit -f 1; exec \"$0\" ") + json + files + files + " >out.txt";
        runresult limited = runtool("/bin/sh", {"-c", command, checkbin()}, {}, f.dir.path);
        EXPECT_EQ(2, limited.status) << json;
        EXPECT_EQ("failed to write to -\n", limited.err) << json;
    }
}

TEST(CheckCommand, WritesNoFile) {
    fixtures f;
    std::map<std::string, bytes> before;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path))
        before[e.path().filename().string()] = readbytes(e.path().string());
    check(f, {"clean.mid", "risky.mid", "bad.mid", "late.mid", "song.mus", "missing.mid"});
    check(f, {"--json", "clean.mid", "risky.mid", "bad.mid", "late.mid", "song.mus", "missing.mid"});
    std::map<std::string, bytes> after;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path))
        after[e.path().filename().string()] = readbytes(e.path().string());
    EXPECT_EQ(before, after);
}

// Program 3 of Freedoom's bank has two voices: four notes hold 8 of the 9.
// For the fifth, the late and first drivers drop a voice and cut nothing;
// the second takes the first note's voices.
TEST(CheckCommand, TheDriverVersionJudgesTheVoices) {
    fixtures f;
    const bytes twovoices = {'M', 'U', 'S', 0x1A, 30, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0,
                             0x40, 0x00, 0x03, 0x10, 0xBC, 100, 0x10, 0xBD, 100, 0x10, 0xBE, 100, 0x10, 0xBF, 100,
                             0x90, 0xC0, 100, 70, 0x00, 60, 0x00, 61, 0x00, 62, 0x00, 63, 0x00, 64, 0x60};
    writebytes(f.dir.file("two.mus"), twovoices);
    const std::string head =
        "two.mus: MUS file, reads with risks\n"
        "  score 30 of 65535 bytes (0.0%), file 48 bytes, 0.500 s\n"
        "  MUS channels 0\n"
        "  instruments 3\n";
    for (const char* clean : {"late", "first"}) {
        const runresult r = check(f, {"--driver", clean, "two.mus"});
        EXPECT_EQ(0, r.status) << clean << ": " << r.out;
    }
    EXPECT_EQ(0, check(f, {"two.mus"}).status);
    const runresult second = check(f, {"--driver=second", "two.mus"});
    EXPECT_EQ(1, second.status);
    EXPECT_EQ(head +
                  "  risk: 1 note cut short or never sounding with the 9 voices of the music chip's usual OPL2 mode "
                  "(second driver: 1 cut short, 0 never sounding), first at 0.000 s, MUS channel 0\n",
              second.out);
    const runresult json = check(f, {"--json", "--driver", "second", "two.mus"});
    EXPECT_EQ("voices-opl2 1 second {'second': {'cut': 1, 'unvoiced': 0, 'lists_lost': False}}\n",
              readjson(json.out, "r = objects[0]['risks'][0]\nprint(r['risk'], r['count'], r['driver'], r['drivers'])\n"));
}

TEST(CheckCommand, JsonLinesReadBack) {
    fixtures f;
    // A quote, a backslash and a byte that is not UTF-8.
    const std::string oddname = "q\"b\\x\xff.mid";
    writebytes(f.dir.file(oddname), riskyfile);
    const runresult r =
        check(f, {"--json", oddname, "clean.mid", "bad.mid", "late.mid", "song.mus", "missing.mid"});
    EXPECT_EQ(2, r.status);
    const std::string got = readjson(
        r.out,
        "keys = sorted(objects[0])\n"
        "for o in objects:\n"
        "    assert sorted(o) == keys, sorted(o)\n"
        "    risks = ' '.join('%s:%d@%s%s' % (x['risk'], x['count'], x['first_seconds'], x['channels']) "
        "for x in o['risks'] or [])\n"
        "    dropped = ' '.join('%s:%d@%s%s' % (x['kind'], x['count'], x['first_seconds'], x['channels']) "
        "for x in o['dropped'] or [])\n"
        "    print(ascii(o['file']), o['kind'], o['verdict'], o['reason'], o['file_bytes'], o['score_bytes'],\n"
        "          o['score_percent'], o['duration_seconds'], o['channels'], o['instrument_count'], o['instruments'],\n"
        "          risks, dropped, o['late_start'], o['too_big'])\n"
        "print(' '.join(keys))\n");
    EXPECT_EQ("'q\"b\\\\x\\ufffd.mid' midi risks None 41 10 0.0 0.5 [0] 1 [0] note-aftertouch:1@0.25[1] "
              "note-off-velocity:1@0.5[1] None None\n"
              "'clean.mid' midi ok None 37 10 0.0 0.5 [0] 1 [0]   None None\n"
              "'bad.mid' midi failed parsemidi: missing header; some failure in parsemidi 14 None None None None "
              "None None   None None\n"
              "'late.mid' midi ok None 39 10 0.0 1.0 [0] 0 []  meta:1@0.0[] "
              "{'silence_seconds': 0.5, 'kept': True, 'first_mus_event': 'note on (MIDI channel 1, key 60)'} None\n"
              "'song.mus' mus ok None 25 7 0.0 0.5 [0] 1 [25]   None None\n"
              "'missing.mid' None unreadable No such file or directory None None None None None None None   "
              "None None\n"
              "channels dropped duration_seconds file file_bytes instrument_count instruments kind late_start "
              "reason risks score_bytes score_limit score_percent too_big verdict warnings\n",
              got);
}

TEST(CheckCommand, PercussionKeysSilenceAndTheMusHeaderInJson) {
    fixtures f;
    // Key 82 twice and key 27 on the percussion channel, which have no
    // voice, and a note from 0 to 0.500 s; the end comes 3 s later.
    writebytes(f.dir.file("drums.mid"),
               smf(0, 96, {cat({ev(0, {0xC0, 0}), ev(0, {0x90, 60, 100}), ev(0, {0x99, 82, 100}),
                                ev(48, {0x99, 82, 100}), ev(0, {0x99, 27, 100}), ev(48, {0x80, 60, 0}),
                                ev(0, {0x89, 82, 0}), ev(0, {0x89, 27, 0}), endoftrack(576)})}));
    // A program change alone; a MUS file whose score starts 2 bytes after
    // its instrument list, and whose score length is 2 bytes short.
    writebytes(f.dir.file("silent.mid"), smf(0, 96, {cat({ev(0, {0xC0, 0}), endoftrack(96)})}));
    bytes padded = musfile;
    padded[4] = 5;   // score length
    padded[6] = 20;  // score start
    padded.insert(padded.begin() + 18, {0xAA, 0xAA});
    writebytes(f.dir.file("padded.mus"), padded);
    const runresult r = check(f, {"--json", "drums.mid", "silent.mid", "padded.mus"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("drums.mid risks\n"
              "percussion-range 3 0.0 [10] keys [(27, 'high Q', 1, 0.25, [10]), (82, 'shaker', 2, 0.0, [10])]\n"
              "silence-before-loop 1 0.5 [] silence 3.0\n"
              "silent.mid risks\n"
              "no-notes 1 None []\n"
              "padded.mus risks\n"
              "score-start-padded 2 None []\n"
              "score-length-short 2 None []\n",
              readjson(r.out, "for o in objects:\n"
                              "    print(o['file'], o['verdict'])\n"
                              "    for x in o['risks']:\n"
                              "        line = [x['risk'], x['count'], x['first_seconds'], x['channels']]\n"
                              "        if 'keys' in x:\n"
                              "            line += ['keys', [(k['key'], k['name'], k['count'], k['first_seconds'],\n"
                              "                               k['channels']) for k in x['keys']]]\n"
                              "        if 'silence_seconds' in x: line += ['silence', x['silence_seconds']]\n"
                              "        print(*line)\n"));
}

TEST(CheckCommand, ANameCantForgeALineAndEveryJsonLineIsValidUtf8) {
    fixtures f;
    // Names of files that don't exist, each giving one line; Python decodes
    // the JSON strictly and gives the name back with U+FFFD for what is not
    // UTF-8.
    const struct {
        std::string name;
        const char* decoded;  // Python's ascii() of the name read back
    } cases[] = {
        {"a\nfake.mid: MIDI file, converts", "'a\\nfake.mid: MIDI file, converts'"},
        {"\x01\x1f\x7f\xc2\x85", "'\\x01\\x1f\\x7f\\x85'"},
        {"\xc0\xaf\xe0\x80\xaf", "'\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd'"},
        {"\xed\xa0\x80\xed\xbf\xbf", "'\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd'"},
        {"\xf4\x90\x80\x80z", "'\\ufffd\\ufffd\\ufffd\\ufffdz'"},
        {"\xc3\xa9\xf0\x9d\x84\x9e", "'\\xe9\\U0001d11e'"},
    };
    std::vector<std::string> args = {"--json"};
    std::string want;
    for (const auto& c : cases) {
        args.push_back(c.name);
        want += std::string(c.decoded) + "\n";
    }
    runresult r = check(f, args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::size(cases), static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
    EXPECT_EQ(want, readjson(r.out, "for o in objects: print(ascii(o['file']))\n"));

    // The readable report: one line a file, control characters escaped.
    args.erase(args.begin());
    r = check(f, args);
    EXPECT_EQ(std::size(cases), static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'))) << r.out;
    EXPECT_TRUE(r.out.starts_with("a\\u000afake.mid: MIDI file, converts: can't be read: No such file or "
                                  "directory\n\\u0001\\u001f\\u007f\\u0085: can't be read"))
        << r.out;
}

TEST(CheckCommand, LinesLongerThan4KiBAreWrittenWhole) {
    fixtures f;
    // A name too long to open, 5,000 bytes.
    const std::string longname = std::string(4990, 'n') + "/clean.mid";
    runresult r = check(f, {longname});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(longname + ": can't be read: File name too long\n", r.out);
    r = check(f, {"--json", longname});
    EXPECT_EQ("5000 File name too long\n", readjson(r.out, "for o in objects: print(len(o['file']), o['reason'])\n"));

    // Every controller that MUS has no place for, at a value not its
    // power-on one: 128 less the 14 that MUS keeps, the 8 of parameters
    // and controller 111, each in the JSON line with its name and figures.
    bytes track = ev(0, {0xC0, 0});
    const std::vector<int> kept = {1, 6, 7, 10, 11, 32, 38, 64, 67, 91, 93, 96, 97, 98, 99, 100, 101, 111,
                                   120, 121, 123, 126, 127};
    for (int n = 0; n < 128; n++)
        if (std::find(kept.begin(), kept.end(), n) == kept.end()) {
            const bytes e = ev(0, {0xB3, static_cast<u8>(n), 100});
            track.insert(track.end(), e.begin(), e.end());
        }
    writebytes(f.dir.file("controllers.mid"), smf(0, 96, {cat({track, endoftrack()})}));
    r = check(f, {"--json", "controllers.mid"});
    EXPECT_EQ(1, r.status);
    EXPECT_GT(r.out.size(), 8192u);
    EXPECT_EQ("105 105 [4] 105\n",
              readjson(r.out, "r = objects[0]['risks'][0]\n"
                              "print(r['count'], len(r['controllers']), r['channels'],"
                              " sum(c['count'] for c in r['controllers']))\n"));
}

TEST(CheckCommand, JsonLinesAroundTheLineBufferAreWrittenWhole) {
    // clean.mid's line, its name made of "./" steps to give lines of 4,095
    // to 4,098 bytes with the line end, around the report's buffer of 4 KiB.
    fixtures f;
    const std::string after =
        "\",\"kind\":\"midi\",\"verdict\":\"ok\",\"reason\":null,\"warnings\":null,\"file_bytes\":37,"
        "\"score_limit\":65535,\"late_start\":null,\"too_big\":null,\"score_bytes\":10,\"score_percent\":0.0,"
        "\"duration_seconds\":0.500,\"channels\":[0],\"instrument_count\":1,\"instruments\":[0],\"risks\":[],"
        "\"dropped\":[]}\n";
    const std::string before = "{\"file\":\"";
    for (std::size_t total : {4095u, 4096u, 4097u, 4098u}) {
        const std::size_t pad = total - before.size() - after.size() - std::strlen("clean.mid");
        std::string name = pad % 2 ? "/" : "";
        while (name.size() < pad) name = "./" + name;
        name += "clean.mid";
        const std::string line = before + name + after;
        ASSERT_EQ(total, line.size());
        const runresult r = check(f, {"--json", name});
        EXPECT_EQ(0, r.status) << total;
        EXPECT_EQ(line, r.out) << total;
    }
}

// The report that the library gives for the file under the name.
std::string libraryreport(const std::string& path, const std::string& name, tonexlat_check_format format) {
    const bytes data = readbytes(path);
    tonexlat_check_result* result = nullptr;
    EXPECT_EQ(TONEXLAT_OK, tonexlat_check(data.data(), data.size(), &result)) << path;
    char* text = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(TONEXLAT_OK, tonexlat_check_report(result, name.c_str(), format, &text, &len)) << path;
    std::string out(text ? text : "", len);
    tonexlat_free(text);
    tonexlat_free(result);
    return out;
}

TEST(CheckCommand, FixturesOfTheTreeAgreeWithTonexlatAndTheLibrary) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(TONEXLAT_TEST_DATA))
        if (e.is_regular_file()) files.push_back(e.path().string());
    files.push_back(std::string(TONEXLAT_TEST_DATA) + "/../../examples/demo.mid");
    ASSERT_GE(files.size(), 7u);

    scratchdir out;
    std::vector<std::string> args = {"--json"};
    std::vector<int> converted;
    std::string libraryjson, librarytext;
    for (const std::string& file : files) {
        converted.push_back(tonexlat({file, out.file("out.mus")}).status);
        args.push_back(file);
        libraryjson += libraryreport(file, file, TONEXLAT_CHECK_JSON);
        librarytext += libraryreport(file, file, TONEXLAT_CHECK_TEXT);
    }
    const runresult r = runtool(checkbin(), args);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(libraryjson, r.out);
    EXPECT_EQ(librarytext, runtool(checkbin(), std::vector<std::string>(args.begin() + 1, args.end())).out);
    std::istringstream verdicts(readjson(r.out, "for o in objects: print(o['verdict'])\n"));
    int worst = 0;
    for (std::size_t i = 0; i < files.size(); i++) {
        std::string verdict;
        ASSERT_TRUE(std::getline(verdicts, verdict)) << files[i];
        // tonexlat converts exactly what the check finds convertible.
        EXPECT_EQ(converted[i] == 0 ? "converts" : "fails", verdict == "failed" ? "fails" : "converts")
            << files[i] << ": " << verdict;
        EXPECT_TRUE(converted[i] == 0 || converted[i] == 1) << files[i];
        worst = std::max(worst, verdict == "failed" ? 2 : verdict == "risks" ? 1 : 0);
    }
    EXPECT_EQ(worst, r.status);
}
