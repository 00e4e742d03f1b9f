// The diagnostic dump, through print_midi_debug and the tonexlat-dump
// command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"
#include "midibytes.h"
#include "midiin/parsemidi.h"
#include "runtool.h"
#include "sandbox.h"
#include "songs.h"

namespace {

// Dumps the song, releases it, and returns what went to standard output;
// the dump must leave standard error untouched.
// Every call of the line function must be one whole line, with one line
// end, the last byte: a text event's own line ends are escaped.
void appendline(void* opaque, const char* text, std::size_t len) {
    EXPECT_TRUE(len > 0 && text[len - 1] == '\n' && std::memchr(text, '\n', len) == text + len - 1)
        << "not one whole line: " << std::string(text, len);
    static_cast<std::string*>(opaque)->append(text, len);
}

std::string dumpandfree(midi_t* m) {
    std::string err, out;
    callctx_t cx = collectinto(&err);
    EXPECT_EQ(1, dump_midi(&cx, m, appendline, &out));
    EXPECT_EQ("", err);
    freemidi(m);
    return out;
}

const char* const oneevent_prefix =
    "midi header:\n"
    "  standard timescale: 96 delta per quarter note\n"
    "  Type 0 (single)\n"
    "  1 tracks\n"
    "track 0\n"
    "  numevents: 1\n"
    "  event 0\n";

// The lines that one event prints, from its delta line on.
std::string dumpevent(const flat& e) {
    std::string out = dumpandfree(makesong(0, 0, 96, {{e}}));
    const std::string prefix = oneevent_prefix;
    EXPECT_EQ(prefix, out.substr(0, prefix.size()));
    return out.substr(std::min(prefix.size(), out.size()));
}

}  // namespace

TEST(Dump, WholeSongWithTwoTracks) {
    midi_t* m = makesong(1, 0, 480,
                         {{channelevent(event_programchange, 0, 25),
                           channelevent(event_noteon, 9, 36, 100, 268435455),
                           metaevent(meta_endoftrack, {}, 4294967295u)},
                          {metaevent(meta_endoftrack, {})}});
    EXPECT_EQ("midi header:\n"
              "  standard timescale: 480 delta per quarter note\n"
              "  Type 1 (simultaneous)\n"
              "  2 tracks\n"
              "track 0\n"
              "  numevents: 3\n"
              "  event 0\n"
              "    delta 0\n"
              "    [00]program change: 25\n"
              "  event 1\n"
              "    delta 268435455\n"
              "    [09]note on: key 36 velo 100\n"
              "  event 2\n"
              "    delta 4294967295\n"
              "    [MT]meta: END OF TRACK\n"
              "track 1\n"
              "  numevents: 1\n"
              "  event 0\n"
              "    delta 0\n"
              "    [MT]meta: END OF TRACK\n",
              dumpandfree(m));
}

TEST(Dump, HeaderLines) {
    struct headercase {
        int mode, smpte_fps, timing;
        const char* expected;
    };
    const headercase cases[] = {
        {0, 25, 40,
         "midi header:\n  SMPTE timescale: 25 fps, 40 delta per frame\n  Type 0 (single)\n"
         "  0 tracks\n"},
        {1, 0, 480,
         "midi header:\n  standard timescale: 480 delta per quarter note\n"
         "  Type 1 (simultaneous)\n  0 tracks\n"},
        {2, 30, 0,
         "midi header:\n  SMPTE timescale: 30 fps, 0 delta per frame\n  Type 2 (sequential)\n"
         "  0 tracks\n"},
        {5, 0, 96,
         "midi header:\n  standard timescale: 96 delta per quarter note\n  Type 5 (UNKNOWN)\n"
         "  0 tracks\n"},
        {-1, 0, 96,
         "midi header:\n  standard timescale: 96 delta per quarter note\n  Type -1 (UNKNOWN)\n"
         "  0 tracks\n"},
    };
    for (const headercase& c : cases)
        EXPECT_EQ(c.expected, dumpandfree(makesong(c.mode, c.smpte_fps, c.timing, {})))
            << "mode " << c.mode;
}

TEST(Dump, EventLines) {
    struct eventcase {
        flat event;
        const char* expected;
    };
    const eventcase cases[] = {
        {channelevent(event_noteoff, 0, 60, 64, 7), "    delta 7\n    [00]note off: key 60 velo 64\n"},
        {channelevent(event_noteon, 9, 36, 100), "    delta 0\n    [09]note on: key 36 velo 100\n"},
        {channelevent(event_noteaftertouch, 15, 67, 40),
         "    delta 0\n    [15]note aftertouch: key 67 amnt 40\n"},
        {channelevent(event_controller, 3, 7, 127),
         "    delta 0\n    [03]controller: type 7 val 127\n"},
        {channelevent(event_programchange, 1, 127), "    delta 0\n    [01]program change: 127\n"},
        {channelevent(event_channelaftertouch, 2, 90),
         "    delta 0\n    [02]channel aftertouch: amnt 90\n"},
        {channelevent(event_pitchbend, 0, 0, 64), "    delta 0\n    [00]channel pitchbend: 2000h\n"},
        {channelevent(event_pitchbend, 0, 0, 0), "    delta 0\n    [00]channel pitchbend: 0000h\n"},
        {channelevent(event_pitchbend, 4, 127, 127),
         "    delta 0\n    [04]channel pitchbend: 3fffh\n"},
        {channelevent(event_pitchbend, 0, 1, 0), "    delta 0\n    [00]channel pitchbend: 0001h\n"},
        {payloadevent(event_sysex, 0, 0, {1, 2, 3, 4, 0xF7}), "    delta 0\n    [EX]sysex 5 bytes\n"},
        {payloadevent(event_sysex_div, 7, 0, {1, 2, 3, 4, 5}),
         "    delta 0\n    [EX]sysex 5 bytes\n"},
        {payloadevent(event_sysex, 0, 0, {}), "    delta 0\n    [EX]sysex 0 bytes\n"},
        {channelevent(static_cast<event_type_t>(10), 0, 0),
         "    delta 0\n    ERROR: STRAY EVENT (should not happen even with mangled input)\n"},
        {channelevent(static_cast<event_type_t>(0xDEADBEEF), 0, 0),
         "    delta 0\n    ERROR: STRAY EVENT (should not happen even with mangled input)\n"},
    };
    for (const eventcase& c : cases) EXPECT_EQ(c.expected, dumpevent(c.event));
}

// Each case checks both the value printed and that the payload length is
// checked before any payload byte is read.
TEST(Dump, MetaEventLines) {
    struct metacase {
        int metatype;
        bytes payload;
        const char* rest;  // what follows "[MT]meta: "
    };
    const metacase cases[] = {
        {0x00, {0x01, 0x02}, "sequence number 258\n"},
        {0x00, {0xFF, 0xFF}, "sequence number 65535\n"},
        {0x00, {}, "sequence number, but wrong length\n"},
        {0x00, {0x01, 0x02, 0x03}, "sequence number, but wrong length\n"},
        {0x01, {'h', 'i'}, "text event: hi\n"},
        {0x02, {'(', 'c', ')'}, "copyright notice: (c)\n"},
        {0x03, {'s', 'o', 'n', 'g'}, "sequence name: song\n"},
        {0x04, {'p', 'n', 'o'}, "instrument name: pno\n"},
        {0x05, {'l', 'a', 0, 'x', 'y'}, "lyric: la\n"},
        {0x05, {0, 'x'}, "lyric: \n"},
        {0x06, {'A'}, "text marker: A\n"},
        {0x07, {'g', 'o', '\n'}, "cue: go\\u000a\n"},
        {0x05, {'a', '\r', 'b', '\n', ' ', ' ', ' ', ' ', 'd', 'e', 'l', 't', 'a', ' ', '0'},
         "lyric: a\\u000db\\u000a    delta 0\n"},
        {0x01, {0x1B, ']', '0', ';', 'x', 0x07, 0x1B, '[', '2', 'J'}, "text event: \\u001b]0;x\\u0007\\u001b[2J\n"},
        {0x03, {0xE2, 0x80, 0xAE, 'd', 'i', 'm', 0xC2, 0x9B, 0x9B}, "sequence name: \\u202edim\\u009b\\x9b\n"},
        {0x02, {0xA9, ' ', '1', '9', '9', '4', ' ', 'C', ':', '\\', 'x'}, "copyright notice: \xA9 1994 C:\\x\n"},
        {0x01, {}, "text event: <<LENGTH 0>>\n"},
        {0x07, {}, "cue: <<LENGTH 0>>\n"},
        {0x03, {0xC3, 0xA9}, "sequence name: \xC3\xA9\n"},
        {0x2F, {}, "END OF TRACK\n"},
        {0x2F, {1, 2, 3}, "END OF TRACK\n"},
        {0x51, {0x07, 0xA1, 0x20}, "tempo change: 500000 MPQN\n"},
        {0x51, {0xFF, 0xFF, 0xFF}, "tempo change: 16777215 MPQN\n"},
        {0x51, {0x07, 0xA1}, "tempo change, but wrong length\n"},
        {0x51, {0x07, 0xA1, 0x20, 0x00}, "tempo change, but wrong length\n"},
        {0x54, {1, 2, 3, 4, 5}, "SMPTE stamp:  1  2  3  4  5 (hh mm ss fr sb)\n"},
        {0x54, {23, 59, 59, 29, 99}, "SMPTE stamp: 23 59 59 29 99 (hh mm ss fr sb)\n"},
        {0x54, {1, 2, 3, 4}, "SMPTE stamp, but wrong length\n"},
        {0x58, {0x04, 0x02, 0x18, 0x08}, "time signature:  4  2 24  8 (nn dd mt 32)\n"},
        {0x58, {0x04, 0x02, 0x18}, "time signature event, but wrong length\n"},
        {0x59, {0xFD, 0x01}, "key signature: -3 minor (negative flats, positive sharps)\n"},
        {0x59, {0x02, 0x00}, "key signature: 2 major (negative flats, positive sharps)\n"},
        {0x59, {0x00, 0x02}, "key signature: 0 minor (negative flats, positive sharps)\n"},
        {0x59, {0xFD}, "key signature, but wrong length\n"},
        {0x7F, {0x41, 0x10, 0x42}, "sequencer event: 3 bytes, 41h id\n"},
        {0x7F, {0x00}, "sequencer event: 1 bytes, 00h id\n"},
        {0x7F, {}, "sequencer event, but empty\n"},
        {0x08, {'x'}, "unknown meta event 08h\n"},
        {0x20, {0x00}, "unknown meta event 20h\n"},
        {0x9F, {}, "unknown meta event 9fh\n"},
        {0xFF, {1}, "unknown meta event ffh\n"},
    };
    for (const metacase& c : cases)
        EXPECT_EQ(std::string("    delta 0\n    [MT]meta: ") + c.rest,
                  dumpevent(metaevent(c.metatype, c.payload)))
            << "meta type " << c.metatype << ", " << c.payload.size() << " bytes";
}

/* ---- the tonexlat-dump command ---- */

namespace {

std::string dumpbin() { return toolpath("tonexlat-dump"); }

// A format-1 file of two tracks, so the dump shows it unmerged.
bytes twotrackfile() {
    return smf(1, 480,
               {cat({meta(0, 0x03, {'a', 'b'}), meta(0, 0x51, {0x07, 0xA1, 0x20}), endoftrack()}),
                cat({ev(10, {0x99, 36, 100}), ev(5, {36, 0}), endoftrack(2)})});
}

const char* const twotrackdump =
    "midi header:\n"
    "  standard timescale: 480 delta per quarter note\n"
    "  Type 1 (simultaneous)\n"
    "  2 tracks\n"
    "track 0\n"
    "  numevents: 3\n"
    "  event 0\n"
    "    delta 0\n"
    "    [MT]meta: sequence name: ab\n"
    "  event 1\n"
    "    delta 0\n"
    "    [MT]meta: tempo change: 500000 MPQN\n"
    "  event 2\n"
    "    delta 0\n"
    "    [MT]meta: END OF TRACK\n"
    "track 1\n"
    "  numevents: 3\n"
    "  event 0\n"
    "    delta 10\n"
    "    [09]note on: key 36 velo 100\n"
    "  event 1\n"
    "    delta 5\n"
    "    [09]note on: key 36 velo 0\n"
    "  event 2\n"
    "    delta 2\n"
    "    [MT]meta: END OF TRACK\n";

}  // namespace

TEST(DumpCommand, PrintsTheFileAsRead) {
    scratchdir dir;
    writebytes(dir.file("song.mid"), twotrackfile());
    for (const char* arg : {"song.mid", "-"}) {
        runresult r = runtool(dumpbin(), {arg}, twotrackfile(), dir.path);
        EXPECT_EQ(0, r.status) << arg;
        EXPECT_EQ(twotrackdump, r.out) << arg;
        EXPECT_EQ("", r.err) << arg;
    }
    // Only the dump ran: no MUS file appeared next to the input.
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.mus")));
}

TEST(DumpCommand, Failures) {
    scratchdir dir;
    writebytes(dir.file("song.mid"), twotrackfile());
    writebytes(dir.file("bad.mid"), cat({chunk("MThx", {0, 0, 0, 1, 0, 96})}));
    bytes truncated = twotrackfile();
    truncated.resize(truncated.size() - 3);
    writebytes(dir.file("short.mid"), truncated);
    struct failcase {
        std::vector<std::string> args;
        const char* err;
    };
    const failcase cases[] = {
        {{}, "usage: tonexlat-dump infile\n"},
        {{"song.mid", "out.txt"}, "usage: tonexlat-dump infile\n"},
        {{"missing.mid"}, "failed to load missing.mid\n"},
        {{"."}, "failed to load .\n"},
        {{"bad.mid"}, "parsemidi: missing header\nsome failure in parsemidi\n"},
        {{"short.mid"}, "parsemidi: unexpected end of stream\nsome failure in parsemidi\n"},
    };
    for (const failcase& c : cases) {
        runresult r = runtool(dumpbin(), c.args, {}, dir.path);
        const std::string what = c.args.empty() ? "no arguments" : c.args[0];
        EXPECT_EQ(1, r.status) << what;
        EXPECT_EQ(c.err, r.err) << what;
        EXPECT_EQ("", r.out) << what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
}

TEST(DumpCommand, HelpAndVersion) {
    runresult help = runtool(dumpbin(), {"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: tonexlat-dump infile\n")) << help.out;
    EXPECT_EQ("", help.err);
    runresult version = runtool(dumpbin(), {"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("tonexlat-dump ")) << version.out;
    EXPECT_EQ('\n', version.out.back());
    EXPECT_EQ("", version.err);
}

TEST(DumpCommand, FailedWriteIsNotSuccess) {
    // A full device, and a file past a file-size limit of one block (512
    // bytes in dash, 1 KiB in bash), which must be a failed write, not the
    // end of the process by SIGXFSZ. The dump of 100 notes is longer.
    bytes notes;
    for (int i = 0; i < 100; i++) {
        const bytes note = ev(1, {0x90, 60, 100});
        notes.insert(notes.end(), note.begin(), note.end());
    }
    const bytes song = smf(0, 96, {cat({notes, endoftrack()})});
    // The full device in a /dev of the command's own.
    const owndevresult full = runinowndev("\"$0\" - >/dev/full", dumpbin(), song);
    if (full.sandboxed.impossible.empty()) {
        EXPECT_EQ(1, full.sandboxed.run.status);
        EXPECT_EQ("failed to write to -\n", full.sandboxed.run.err);
        EXPECT_EQ(private_dev_listing, full.dev);
    }
    scratchdir dir;
    runresult r = runtool("/bin/sh", {"-c", "ulimit -f 1; exec \"$0\" - >out.txt", dumpbin()}, song, dir.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("failed to write to -\n", r.err);
    if (!full.sandboxed.impossible.empty()) GTEST_SKIP() << full.sandboxed.impossible;
}

// A file that starts with the MUS magic is shown as MUS, whatever its name;
// a malformed one is shown up to its fault, which ends the dump, exit 1.
TEST(DumpCommand, ShowsMusFilesByTheirContent) {
    // One instrument (25); the score: change instrument, play key 60 at
    // volume 100 with a delay of 140 ticks, release, score end.
    const bytes mus = {'M', 'U', 'S', 0x1A, 11, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 25, 0,
                       0x40, 0x00, 25, 0x90, 0xBC, 100, 0x81, 0x0C, 0x00, 60, 0x60};
    bytes broken = mus;
    broken[21] = 0xD0;  // the play note becomes event type 5
    scratchdir dir;
    writebytes(dir.file("song.mid"), mus);
    runresult r = runtool(dumpbin(), {"song.mid"}, {}, dir.path);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.find("mus header:\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("     140      1.000      26       0  release note key 60\n"))
        << r.out;

    r = runtool(dumpbin(), {"-"}, broken, dir.path);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.err);
    const std::string last = "musread: event type 5 at offset 21\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(last, r.out.substr(r.out.size() - last.size())) << r.out;
}

// The command decodes each event from the file as it shows it: long deltas,
// running status after a meta event, a sysex event and the last events of
// the file, which leave too few bytes for the quick path, all show as read;
// the reader's remark about the track comes as it always did.
TEST(DumpCommand, ShowsEveryKindOfEventAsDecodedFromTheFile) {
    const bytes track = cat({meta(0, 0x01, {'h', 'i'}), ev(200, {0x90, 60, 100}), meta(0, 0x03, {'x'}),
                             ev(0, {60, 0}), {0x00, 0xF0, 0x02, 0x01, 0xF7},
                             ev(0x0FFFFFFF, {0xE3, 0x01, 0x40}), endoftrack(), {0x00, 0x00}});
    runresult r = runtool(dumpbin(), {"-"}, smf(0, 96, {track}));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("parsemidi: excess data at end of track (non-fatal?) 35 37\n", r.err);
    EXPECT_EQ("midi header:\n"
              "  standard timescale: 96 delta per quarter note\n"
              "  Type 0 (single)\n"
              "  1 tracks\n"
              "track 0\n"
              "  numevents: 7\n"
              "  event 0\n"
              "    delta 0\n"
              "    [MT]meta: text event: hi\n"
              "  event 1\n"
              "    delta 200\n"
              "    [00]note on: key 60 velo 100\n"
              "  event 2\n"
              "    delta 0\n"
              "    [MT]meta: sequence name: x\n"
              "  event 3\n"
              "    delta 0\n"
              "    [00]note on: key 60 velo 0\n"
              "  event 4\n"
              "    delta 0\n"
              "    [EX]sysex 2 bytes\n"
              "  event 5\n"
              "    delta 268435455\n"
              "    [03]channel pitchbend: 2001h\n"
              "  event 6\n"
              "    delta 0\n"
              "    [MT]meta: END OF TRACK\n",
              r.out);
}
