// The analysis behind tonexlat-check, and its readable report: one small
// MIDI or MUS file for each risk and each harmless drop, with the lines it
// must print. In the MIDI files 96 ticks are a quarter note at the default
// 120 beats a minute, so 48 ticks are 0.250 s (35 MUS ticks) and 96 ticks
// 0.500 s (70 MUS ticks).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "checkprint.h"
#include "midibytes.h"
#include "songcheck.h"

namespace {

struct checked {
    std::unique_ptr<checkreport_t> report;
    std::string text;  // the readable block, for the file name "f"
};

// Sink for the print functions: `opaque` is the std::string in which the report gathers. The
// printers must hand over whole lines, which is what lets other sinks below count calls as lines.
void appendline(void* opaque, const char* text, std::size_t len) {
    // The length is tested first, so an empty piece fails the expectation instead of reading the
    // byte before the text.
    EXPECT_TRUE(len > 0 && text[len - 1] == '\n') << "not a whole line: " << std::string(text, len);
    // Appends by length, so the piece needs no terminating zero.
    static_cast<std::string*>(opaque)->append(text, len);
}

checked check(const bytes& file) {
    checked c{std::make_unique<checkreport_t>(), ""};
    checkfile(file.data(), file.size(), c.report.get());
    print_check_text("f", c.report.get(), appendline, &c.text);
    return c;
}

// The lines of the block that name risks and drops, in order.
std::vector<std::string> findings(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The two leading spaces are part of the match. Other lines of the block, such as the score
    // size, "  warning: " and "  silent start: ", are passed over. getline removes the line end,
    // so the expected lines in the tables are written without one.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  risk: ") || line.starts_with("  dropped, harmless: ")) out.push_back(line);
    return out;
}

// A count and the MUS tick of its first occurrence.
std::pair<u64, u64> counted(u64 count, u64 firsttick) { return {count, firsttick}; }
std::pair<u64, u64> counted(const checkcount_t& c) { return {c.count, c.firsttick}; }

// strlen leaves out the terminating zero, so "loop" becomes exactly four bytes of meta event data.
bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

// A format-0 song whose first event, a program change at time 0, starts
// the score; it ends 96 ticks after the last of `events`.
bytes song(std::initializer_list<bytes> events) {
    // The leading program change gives the score an event at time 0. Without it, a case that opens
    // with a dropped event would have silence before its first MUS event, which is a finding of
    // its own and tested apart. With no events at all the song is that program change and 96
    // ticks, 0.500 s.
    return smf(0, 96, {cat({ev(0, {0xC0, 0}), cat(events), endoftrack(96)})});
}

/* ---- MIDI files: each risk and each harmless drop ---- */

struct findingcase {
    const char* what;
    bytes file;
    check_verdict_t verdict;
    // The complete findings, risks first and then drops, in the order of the report. The
    // comparison is exact, so a line too many fails as much as a missing one, and an empty list
    // claims that nothing is reported.
    std::vector<std::string> lines;
};

TEST(SongCheck, EachRiskAndDropOfAMidiFile) {
    const findingcase cases[] = {
        {"hanging notes, on two channels",
         song({ev(0, {0x90, 60, 100}), ev(48, {0x90, 62, 100}), ev(48, {0x80, 60, 0}),
               ev(0, {0x91, 70, 100})}),
         check_risky,
         {"  risk: 2 notes still sounding at the score end (they hang when the song loops), first at 0.250 s"}},
        {"all notes off and all sounds off silence their own channel only",
         song({ev(0, {0x90, 60, 100}), ev(0, {0x91, 64, 100}), ev(0, {0x92, 67, 100}),
               ev(48, {0xB0, 123, 0}), ev(0, {0xB2, 120, 0})}),
         check_risky,
         {"  risk: 1 note still sounding at the score end (it hangs when the song loops), first at 0.000 s"}},
        {"percussion keys outside 35-81",
         song({ev(0, {0x99, 36, 100}), ev(48, {0x99, 34, 100}), ev(48, {0x99, 82, 100}),
               ev(0, {0x99, 81, 100}), ev(48, {0x89, 36, 0}), ev(0, {0x89, 34, 0}),
               ev(0, {0x89, 82, 0}), ev(0, {0x89, 81, 0})}),
         check_risky,
         {"  risk: 2 percussion notes outside keys 35-81 (no voice in the original banks), first at 0.250 s"}},
        {"percussion keys below 28 collide with melodic instruments",
         song({ev(96, {0x99, 27, 100}), ev(0, {0x99, 28, 100}), ev(0, {0x99, 35, 100}),
               ev(48, {0x89, 27, 0}), ev(0, {0x89, 28, 0}), ev(0, {0x89, 35, 0})}),
         check_risky,
         {"  risk: 2 percussion notes outside keys 35-81 (no voice in the original banks), first at 0.500 s",
          "  risk: 1 percussion note below key 28 (key + 100 in the instrument list is a melodic instrument), first at 0.500 s"}},
        {"bank select written",
         song({ev(48, {0xB0, 32, 1}), ev(48, {0xB0, 32, 2})}),
         check_risky,
         {"  risk: 2 bank selects written (players send them as different controllers), first at 0.250 s"}},
        {"pitch-bend range: only a range other than 2 semitones 0 cents is lost",
         song({ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 0}),
               ev(48, {0xB0, 6, 12}), ev(0, {0xB0, 38, 0}),    // 12 semitones: lost; 0 cents
               ev(48, {0xB0, 6, 2}), ev(0, {0xB0, 96, 0}),     // back to 2; a step up: lost
               ev(0, {0xB0, 99, 1}), ev(0, {0xB0, 98, 2}), ev(0, {0xB0, 6, 5}),     // NRPN data
               ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 1}), ev(0, {0xB0, 6, 64}),  // RPN 1 data
               ev(0, {0xB1, 101, 0}), ev(0, {0xB1, 100, 0}), ev(0, {0xB1, 38, 50})}),  // 50 cents: lost
         check_risky,
         {"  risk: 3 pitch-bend range changes (RPN 0) lost: bends keep 2 semitones, first at 0.250 s",
          "  risk: 2 controller 6 events lost (MUS has no controller 6), first at 0.500 s",
          "  dropped, harmless: 8 parameter number selects (controllers 98-101; their data entries are what counts)",
          "  dropped, harmless: 2 pitch-bend range settings of 2 semitones (RPN 0), the range players use"}},
        {"loop markers: controller 111 and texts, markers and cues that start with \"loop\"",
         song({ev(48, {0xB0, 111, 0}), meta(48, 0x06, text("loopStart")), meta(0, 0x01, text("LOOPEND")),
               meta(0, 0x07, text("loop")), meta(0, 0x06, text("verse")), meta(0, 0x05, text("loop")),
               meta(0, 0x06, text("loo"))}),
         check_risky,
         {"  risk: 4 loop markers lost (controller 111, loop texts), first at 0.250 s",
          "  dropped, harmless: 3 meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)"}},
        {"what MUS can't hold, by kind and by controller number",
         song({ev(48, {0xA0, 60, 10}), ev(0, {0xA0, 60, 20}), ev(48, {0xD0, 30}),
               ev(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), ev(48, {0xF7, 0x02, 0x01, 0x02}),
               ev(0, {0xB0, 2, 64}), ev(48, {0xB0, 2, 0}), ev(0, {0xB0, 0, 1})}),
         check_risky,
         {"  risk: 2 note aftertouch events lost, first at 0.250 s",
          "  risk: 1 channel aftertouch event lost, first at 0.500 s",
          "  risk: 2 system-exclusive messages lost, first at 0.500 s",
          "  risk: 1 controller 0 event lost (MUS has no controller 0), first at 1.000 s",
          "  risk: 2 controller 2 events lost (MUS has no controller 2), first at 0.750 s"}},
        {"percussion kits other than 0",
         song({ev(0, {0xC9, 0}), ev(48, {0xC9, 16}), ev(48, {0xC9, 25})}),
         check_risky,
         {"  risk: 2 program changes to kits other than 0 on the percussion channel (the original engine has one kit), first at 0.250 s"}},
        {"harmless drops: meta events, a note-off velocity, tempo changes",
         song({meta(0, 0x03, text("Song")), meta(0, 0x02, text("(c)")), meta(0, 0x04, text("Piano")),
               meta(0, 0x05, text("la")), meta(0, 0x58, {4, 2, 24, 8}), meta(0, 0x59, {0, 0}),
               meta(0, 0x7F, {0, 0, 0x41}), meta(0, 0x21, {0}),
               ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 64}),  // its velocity is lost
               ev(0, {0x90, 62, 100}), ev(48, {0x80, 62, 0}),
               ev(0, {0x90, 64, 100}), ev(48, {0x90, 64, 0}),
               meta(0, 0x51, {0x03, 0xD0, 0x90}), ev(96, {0x90, 65, 100}), ev(0, {0x80, 65, 0}),
               meta(0, 0x51, {0x07, 0xA1, 0x20})}),
         check_clean,
         {"  dropped, harmless: 8 meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)",
          "  dropped, harmless: 1 note-off velocity (MUS releases have none)",
          "  dropped, harmless: 2 tempo events (their timing is in the delays)"}},
    };
    for (const findingcase& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(c.verdict, got.report->verdict) << c.what << "\n" << got.text;
        EXPECT_EQ(c.lines, findings(got.text)) << c.what << "\n" << got.text;
    }
}

TEST(SongCheck, TempoChangesTimeTheScoreAndTheDrops) {
    // Half a second at 120 beats a minute, a quarter at 240, half a second
    // again at 120: the end falls at 1.250 s.
    const checked got = check(song({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 64}),
                                    meta(0, 0x51, {0x03, 0xD0, 0x90}), ev(96, {0xA0, 60, 1}),
                                    meta(0, 0x51, {0x07, 0xA1, 0x20})}));
    const checkreport_t& r = *got.report;
    EXPECT_EQ(175u, r.durationticks);
    EXPECT_EQ(counted(1, 70), counted(r.dropped[dropped_noteoff_velocity]));
    EXPECT_EQ(counted(2, 70), counted(r.dropped[dropped_tempo]));
    EXPECT_EQ(counted(1, 105), counted(r.risks[risk_note_aftertouch]));
}

TEST(SongCheck, FiguresOfAMidiFile) {
    // Channels 2 and 9 in MIDI become MUS channels 0 and 15; instruments
    // are sorted, percussion keys as key + 100.
    const bytes file = smf(0, 96, {cat({ev(0, {0xC2, 40}), ev(0, {0x92, 60, 100}), ev(0, {0x99, 36, 90}),
                                         ev(96, {0x82, 60, 0}), ev(0, {0x89, 36, 0}), ev(0, {0xC2, 7}),
                                         endoftrack(96)})});
    const checked got = check(file);
    // The score: instrument 40 (3 bytes), two plays with volumes (6), a
    // delay of 70 (1), two releases (4), instrument 7 (3), a delay of 70
    // (1), the score end (1).
    EXPECT_EQ("f: MIDI file, converts\n"
              "  score 19 of 65535 bytes (0.0%), file 48 bytes, 1.000 s\n"
              "  MUS channels 0 15\n"
              "  instruments 7 40 136\n",
              got.text);
    EXPECT_EQ(TONEXLAT_OK, got.report->status);
}

/* ---- MIDI files that can't be converted ---- */

TEST(SongCheck, RefusedSongsGiveTonexlatsReason) {
    // 20,000 notes, each with a volume byte: more than 60,000 bytes of plays alone.
    bytes toobig;
    for (int i = 0; i < 20000; i++) {
        const bytes note = ev(1, {0x90, 60, static_cast<u8>(1 + i % 2)});
        toobig.insert(toobig.end(), note.begin(), note.end());
    }
    const struct {
        bytes file;
        const char* reason;
        tonexlat_status status;
    } cases[] = {
        {text("not a MIDI file"), "parsemidi: missing header; some failure in parsemidi", TONEXLAT_NOT_MIDI},
        {cat({mthd(0, 1, 96), chunk("MTrk", cat({bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1},
                                                 endoftrack()}))}),
         "parsemidi: broken variable length; some failure in parsemidi", TONEXLAT_NOT_MIDI},
        {smf(2, 96, {cat({ev(0, {0x90, 60, 1}), endoftrack()})}), "convert_midi: can't render mode 2",
         TONEXLAT_CANNOT_CONVERT},
        {smf(0, 0, {cat({ev(0, {0x90, 60, 1}), endoftrack()})}), "convert_midi: time division of 0 ticks",
         TONEXLAT_CANNOT_CONVERT},
        {song({toobig}), "writebytes: mus track too big!", TONEXLAT_CANNOT_CONVERT},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(check_failed, got.report->verdict) << c.reason;
        EXPECT_EQ(c.status, got.report->status) << c.reason;
        EXPECT_EQ(std::string("f: MIDI file, can't be converted: ") + c.reason + "\n", got.text);
    }
}

TEST(SongCheck, LateStartNamesTheFirstEventAndTheOneAfterTheDelay) {
    const char* const huh = "f: MIDI file, can't be converted: huh? (track must start with 0time event?\n";
    const struct {
        const char* what;
        bytes file;
        const char* line;
    } cases[] = {
        {"a dropped name first",
         smf(0, 96, {cat({meta(0, 0x03, text("ab")), ev(96, {0x90, 60, 64}), ev(96, {0x80, 60, 0}), endoftrack()})}),
         "  late start: the song's first event is meta event 03h (sequence name) at 0.000 s; only events MUS "
         "drops come before note on (MIDI channel 0, key 60) at 0.500 s, and a MUS score can't start with a delay"},
        {"the first event is late itself",
         smf(0, 96, {cat({ev(48, {0x93, 60, 64}), ev(96, {0x83, 60, 0}), endoftrack()})}),
         "  late start: the song's first event is note on (MIDI channel 3, key 60) at 0.250 s, and a MUS score "
         "can't start with a delay"},
        {"the event after the delay is dropped too",
         smf(0, 96, {cat({meta(0, 0x01, text("x")), ev(48, {0xF0, 0x01, 0xF7}), ev(0, {0x90, 60, 64}),
                          endoftrack(96)})}),
         "  late start: the song's first event is meta event 01h (text) at 0.000 s; only events MUS drops "
         "come before system-exclusive message at 0.250 s, and a MUS score can't start with a delay"},
        {"format 1: a conductor track's tempo first",
         smf(1, 96, {cat({meta(0, 0x51, {0x07, 0xA1, 0x20}), endoftrack()}),
                     cat({ev(96, {0xC1, 5}), ev(0, {0x91, 60, 64}), endoftrack(96)})}),
         "  late start: the song's first event is meta event 51h (tempo) at 0.000 s; only events MUS drops "
         "come before program change 5 (MIDI channel 1) at 0.500 s, and a MUS score can't start with a delay"},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        EXPECT_TRUE(got.report->latestart) << c.what;
        EXPECT_EQ(std::string(huh) + c.line + "\n", got.text) << c.what;
    }
}

TEST(SongCheck, ReaderWarningsShowOnASongThatConverts) {
    // The track chunk is two bytes longer than its events; a tempo of two
    // bytes is ignored.
    const bytes excess =
        cat({mthd(0, 1, 96), chunk("MTrk", cat({ev(0, {0x90, 60, 64}), meta(0, 0x51, {1, 2}), ev(96, {0x80, 60, 0}),
                                                endoftrack(), bytes{0, 0}}))});
    checked got = check(excess);
    EXPECT_EQ(check_clean, got.report->verdict);
    const std::string warnings = got.report->warnings;
    EXPECT_TRUE(warnings.starts_with("parsemidi: excess data at end of track (non-fatal?)")) << warnings;
    EXPECT_TRUE(warnings.ends_with("; abnormal tempo event of length 2 (not 3)")) << warnings;
    EXPECT_NE(std::string::npos, got.text.find("\n  warning: parsemidi: excess data at end of track")) << got.text;

    // 20 frames a second is no SMPTE rate: 30 is used.
    got = check(smf(0, 0xEC04, {cat({ev(0, {0x90, 60, 64}), ev(80, {0x80, 60, 0}), endoftrack()})}));
    EXPECT_EQ(check_clean, got.report->verdict) << got.text;
    EXPECT_STREQ("Unexpected SMPTE timestamp 20", got.report->warnings);
    // 80 ticks are 20 frames of 4 ticks, 2/3 s at 30 frames a second: 93 MUS ticks.
    EXPECT_NE(std::string::npos, got.text.find(", 0.664 s\n")) << got.text;
}

/* ---- MUS files ---- */

void le16(bytes* out, u16 v) {
    // The low byte goes first, as in the other 16-bit fields of a MUS file: 18 is written as 18,
    // 0.
    out->push_back(static_cast<u8>(v & 0xFF));
    out->push_back(static_cast<u8>(v >> 8));
}

// A MUS file from its header fields as given, its instrument list, score
// and whatever follows the score.
bytes mus(u16 scorelen, u16 scorestart, u16 primary, const std::vector<u16>& instruments, const bytes& score,
          const bytes& tail = {}) {
    // Header of 16 bytes, then two for each instrument, so the matching score start is 16 + 2 *
    // count: 18 for one instrument, 34 for nine. Length and start are written as given and not
    // worked out, which lets a test declare values that disagree with the content.
    bytes out = {'M', 'U', 'S', 0x1A};
    le16(&out, scorelen);
    le16(&out, scorestart);
    le16(&out, primary);
    le16(&out, 0);
    // The count is taken from the list itself. A test that wants a disagreement has to pass a
    // wrong score start instead.
    le16(&out, static_cast<u16>(instruments.size()));
    le16(&out, 0);
    for (u16 i : instruments) le16(&out, i);
    return cat({out, score, tail});
}

// Channel 0 plays key 60 at volume 100 for 70 ticks.
const bytes onenote = {0x90, 0xBC, 100, 70, 0x00, 60, 0x60};

TEST(SongCheck, CleanMusFile) {
    // The score takes 7 bytes from offset 18, which makes the file 25 bytes long. 70 ticks of
    // 1/140 s are the 0.500 s of the report.
    const checked got = check(mus(7, 18, 1, {0}, onenote));
    EXPECT_EQ("f: MUS file, reads\n"
              "  score 7 of 65535 bytes (0.0%), file 25 bytes, 0.500 s\n"
              "  MUS channels 0\n"
              "  instruments 0\n",
              got.text);
}

TEST(SongCheck, EachCheckOfAMusFile) {
    const findingcase cases[] = {
        {"more than 15 primary channels", mus(7, 18, 16, {0}, onenote), check_risky,
         {"  risk: 16 primary channels in the header (a reader refuses more than 15)"}},
        {"instrument list out of order, repeated and out of range",
         mus(7, 34, 1, {30, 10, 10, 127, 128, 134, 135, 181, 182}, onenote), check_risky,
         {"  risk: 2 instrument list entries not above the one before (the list should ascend, each once)",
          "  risk: 3 instrument list entries outside 0-127 and 135-181"}},
        {"file bytes after the declared score", mus(7, 18, 1, {0}, onenote, {0, 0, 0}), check_risky,
         {"  risk: 3 file bytes after the score the header declares (readers disagree on what to play)"}},
        {"score bytes after the score end", mus(9, 18, 1, {0}, cat({onenote, {0x00, 60}})), check_risky,
         {"  risk: 2 score bytes after the score end (players stop at the score end)"}},
        {"first notes without a volume byte",
         mus(15, 18, 3, {0},
             {0x10, 0xBC, 100, 0x91, 61, 70,   // channel 1 at 0: no volume
              0x12, 62, 0x00, 60, 0x01, 61,    // channel 2 at 0.5: no volume
              0x02, 62, 0x60}),
         check_risky,
         {"  risk: 2 channels whose first note has no volume byte (players start at 0, 100 or 127), first at 0.000 s"}},
        {"percussion, kit and bank select in a MUS file",
         mus(21, 20, 0, {127, 136},
             {0x4F, 0, 0,              // kit 0: no risk
              0x9F, 0xA4, 100, 70,     // key 36, 70 ticks
              0x0F, 36,
              0x4F, 0, 16,             // kit 16 at 0.5
              0x4F, 1, 5,              // bank select at 0.5
              0x9F, 27, 70,            // key 27 at 0.5, 70 ticks
              0x0F, 27, 0x60}),
         check_risky,
         {"  risk: 1 percussion note outside keys 35-81 (no voice in the original banks), first at 0.500 s",
          "  risk: 1 percussion note below key 28 (key + 100 in the instrument list is a melodic instrument), first at 0.500 s",
          "  risk: 1 bank select written (players send it as different controllers), first at 0.500 s",
          "  risk: 1 program change to a kit other than 0 on the percussion channel (the original engine has one kit), first at 0.500 s"}},
        {"hanging notes, all notes off on its own channel",
         mus(18, 18, 4, {0},
             {0x90, 0xBC, 100, 70,     // channel 0 key 60, 70 ticks
              0x11, 0xBD, 100,         // channel 1 key 61 at 0.5
              0x00, 60,
              0x31, 11,                // all notes off on channel 1
              0x92, 0xBE, 100, 70,     // channel 2 key 62 at 0.5, 70 ticks
              0x13, 63,                // channel 3 key 63 at 1.0, volume left to the player
              0x60}),
         check_risky,
         {"  risk: 2 notes still sounding at the score end (they hang when the song loops), first at 0.500 s",
          "  risk: 1 channel whose first note has no volume byte (players start at 0, 100 or 127), first at 1.000 s"}},
    };
    for (const findingcase& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(check_mus, got.report->kind) << c.what;
        EXPECT_EQ(c.verdict, got.report->verdict) << c.what << "\n" << got.text;
        EXPECT_EQ(c.lines, findings(got.text)) << c.what << "\n" << got.text;
    }
}

TEST(SongCheck, MusFilesTheReaderRefusesCantBeRead) {
    const struct {
        bytes file;
        const char* reason;
    } cases[] = {
        {mus(3, 18, 1, {0}, {0x50, 1, 0x60}), "musread: event type 5 at offset 18"},
        {mus(3, 18, 1, {0}, {0x70, 1, 0x60}), "musread: event type 7 at offset 18"},
        {mus(4, 18, 1, {0}, {0x40, 10, 1, 0x60}), "musread: controller number 10 at offset 19 is above 9"},
        {mus(3, 18, 1, {0}, {0x30, 9, 0x60}), "musread: system event 9 at offset 19 is outside 10 to 14"},
        {mus(3, 18, 1, {0}, {0x30, 15, 0x60}), "musread: system event 15 at offset 19 is outside 10 to 14"},
        {mus(7, 20, 1, {0}, onenote),
         "musread: score start 20 at offset 6 disagrees with instrument count 1, whose list ends at 18"},
        {mus(8, 18, 1, {0}, onenote), "musread: score length 8 at offset 4 ends the score at 26, past the end of the file at 25"},
        {mus(6, 18, 1, {0}, {0x90, 0xBC, 100, 70, 0x00, 60}),
         "musread: score data runs out at offset 24, before a score end"},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(check_failed, got.report->verdict) << c.reason;
        EXPECT_EQ(std::string("f: MUS file, can't be read: ") + c.reason + "\n", got.text);
    }
}

}  // namespace
