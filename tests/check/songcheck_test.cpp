// The analysis behind tonexlat-check, and its report: one small MIDI or
// MUS file for each risk and each harmless drop, with the lines it must
// print. In the MIDI files 96 ticks are a quarter note at the default 120
// beats a minute, so 48 ticks are 0.250 s and 96 ticks 0.500 s; times are
// the MIDI file's own, channels counted 1-16.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "check/checkprint.h"
#include "midibytes.h"
#include "check/songcheck.h"

namespace {

struct freeresult {
    void operator()(tonexlat_check_result* r) const { tonexlat_free(r); }
};
using resultptr = std::unique_ptr<tonexlat_check_result, freeresult>;

struct checked {
    resultptr result;
    std::string text;  // the readable block, for the file name "f"
};

void appendline(void* opaque, const char* text, std::size_t len) {
    EXPECT_TRUE(len > 0 && text[len - 1] == '\n') << "not a whole line: " << std::string(text, len);
    static_cast<std::string*>(opaque)->append(text, len);
}

checked check(const bytes& file) {
    tonexlat_check_result* r = nullptr;
    callctx_t cx = callctx_make(nullptr, nullptr);
    EXPECT_EQ(TONEXLAT_OK, checksong(&cx, file.data(), file.size(), TONEXLAT_RENDER_LATE, true, &r));
    checked c{resultptr(r), ""};
    if (r) {
        EXPECT_TRUE(print_check_text("f", r, appendline, &c.text));
    }
    return c;
}

// The lines of the block that name risks and drops, in order.
std::vector<std::string> findings(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  risk: ") || line.starts_with("  dropped, harmless: ")) out.push_back(line);
    return out;
}

const tonexlat_check_finding* risk(const tonexlat_check_result* r, int kind) {
    for (std::size_t i = 0; i < r->risk_count; i++)
        if (r->risks[i].kind == kind) return &r->risks[i];
    return nullptr;
}

const tonexlat_check_finding* harmless(const tonexlat_check_result* r, int kind) {
    for (std::size_t i = 0; i < r->harmless_count; i++)
        if (r->harmless[i].kind == kind) return &r->harmless[i];
    return nullptr;
}

bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

// A format-0 song whose first event, a program change at time 0, starts
// the score; it ends 96 ticks after the last of `events`.
bytes song(std::initializer_list<bytes> events) {
    return smf(0, 96, {cat({ev(0, {0xC0, 0}), cat(events), endoftrack(96)})});
}

// Notes on `channel` for each key, the first after `delta`, the others at
// once: struck (note on, velocity 100) or released (note off).
bytes notes(u32 delta, u8 channel, int firstkey, int count, bool on) {
    bytes out;
    for (int i = 0; i < count; i++) {
        const u8 key = static_cast<u8>(firstkey + i);
        const bytes e = on ? ev(i == 0 ? delta : 0, {static_cast<u8>(0x90 | channel), key, 100})
                           : ev(i == 0 ? delta : 0, {static_cast<u8>(0x80 | channel), key, 0});
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

/* ---- MIDI files: each risk and each harmless drop ---- */

// The line of a song without a note that sounds.
const std::string nonotes = "  risk: no notes (the score sounds none, so the song is silence)";

struct findingcase {
    const char* what;
    bytes file;
    tonexlat_check_verdict verdict;
    std::vector<std::string> lines;
};

void expectfindings(const findingcase& c) {
    const checked got = check(c.file);
    ASSERT_TRUE(got.result) << c.what;
    EXPECT_EQ(c.verdict, got.result->verdict) << c.what << "\n" << got.text;
    EXPECT_EQ(c.lines, findings(got.text)) << c.what << "\n" << got.text;
}

TEST(SongCheck, EachRiskAndDropOfAMidiFile) {
    const findingcase cases[] = {
        {"hanging notes, on two channels",
         song({ev(0, {0x90, 60, 100}), ev(48, {0x90, 62, 100}), ev(48, {0x80, 60, 0}),
               ev(0, {0x91, 70, 100})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 notes still sounding at the score end (they hang when the song loops), first at 0.250 s, "
          "MIDI channels 1 2"}},
        {"a hanging note struck twice hangs from its first strike",
         song({ev(48, {0x90, 60, 100}), ev(48, {0x90, 60, 90})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note still sounding at the score end (it hangs when the song loops), first at 0.250 s, "
          "MIDI channel 1"}},
        {"all notes off and all sounds off silence their own channel only",
         song({ev(0, {0x90, 60, 100}), ev(0, {0x91, 64, 100}), ev(0, {0x92, 67, 100}),
               ev(48, {0xB0, 123, 0}), ev(0, {0xB2, 120, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note still sounding at the score end (it hangs when the song loops), first at 0.000 s, "
          "MIDI channel 2"}},
        {"percussion keys outside 35-81, one line a key in the order of the keys",
         song({ev(0, {0x99, 36, 100}), ev(48, {0x99, 34, 100}), ev(48, {0x99, 82, 100}),
               ev(0, {0x99, 81, 100}), ev(48, {0x89, 36, 0}), ev(0, {0x89, 34, 0}),
               ev(0, {0x89, 82, 0}), ev(0, {0x89, 81, 0}), ev(0, {0x99, 90, 100}), ev(0, {0x89, 90, 0}),
               ev(48, {0x99, 82, 100}), ev(0, {0x89, 82, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 percussion note of key 34 (metronome bell) outside keys 35-81 (no voice in the original "
          "banks), first at 0.250 s, MIDI channel 10",
          "  risk: 2 percussion notes of key 82 (shaker) outside keys 35-81 (no voice in the original banks), "
          "first at 0.500 s, MIDI channel 10",
          "  risk: 1 percussion note of key 90 outside keys 35-81 (no voice in the original banks), first at "
          "0.750 s, MIDI channel 10"}},
        {"percussion keys below 28, whose key + 100 is a melodic instrument, are counted once, out of range",
         song({ev(96, {0x99, 27, 100}), ev(0, {0x99, 28, 100}), ev(0, {0x99, 35, 100}), ev(0, {0x99, 0, 100}),
               ev(48, {0x89, 27, 0}), ev(0, {0x89, 28, 0}), ev(0, {0x89, 35, 0}), ev(0, {0x89, 0, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 percussion note of key 0 outside keys 35-81 (no voice in the original banks; as key + 100 "
          "in the instrument list it reads as melodic instrument 100), first at 0.500 s, MIDI channel 10",
          "  risk: 1 percussion note of key 27 (high Q) outside keys 35-81 (no voice in the original banks; as "
          "key + 100 in the instrument list it reads as melodic instrument 127), first at 0.500 s, MIDI "
          "channel 10",
          "  risk: 1 percussion note of key 28 (slap) outside keys 35-81 (no voice in the original banks), "
          "first at 0.500 s, MIDI channel 10"}},
        {"percussion keys without a voice alone are no notes",
         song({ev(48, {0x99, 82, 100}), ev(48, {0x89, 82, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 percussion note of key 82 (shaker) outside keys 35-81 (no voice in the original banks), "
          "first at 0.250 s, MIDI channel 10",
          nonotes}},
        {"bank select written; bank 0, by controller 32 or 0, is the bank the engine plays",
         song({ev(48, {0xB0, 32, 1}), ev(48, {0xB0, 32, 2}), ev(0, {0xB1, 0, 0}), ev(0, {0xB1, 32, 0}),
               ev(0, {0xB2, 32, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 bank selects other than 0 written (players send them as different controllers), first at "
          "0.250 s, MIDI channel 1",
          nonotes,
          "  dropped, harmless: 1 controller event at its power-on value (bank select 0, effect depths 0, sound "
          "controllers 64, pedals off)"}},
        {"pitch-bend range: a risk only where a bend comes under a range other than 2 semitones",
         song({// Channel 1: 12 semitones (a data entry and its cents are one setting), two bends away from
               // the centre and one at it; then back to 2 semitones, under which a bend is fine.
               ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 0}), ev(48, {0xB0, 6, 12}), ev(0, {0xB0, 38, 0}),
               ev(48, {0xE0, 0, 50}), ev(0, {0xE0, 0, 64}), ev(48, {0xE0, 0x7F, 0x7F}),
               ev(0, {0xB0, 6, 2}), ev(0, {0xB0, 38, 0}), ev(48, {0xE0, 0, 50}),
               // Channel 2: 24 semitones that no bend uses.
               ev(0, {0xB1, 101, 0}), ev(0, {0xB1, 100, 0}), ev(0, {0xB1, 6, 24}),
               // Channel 3: cents alone, 2 semitones 50 cents, and a bend.
               ev(0, {0xB2, 101, 0}), ev(0, {0xB2, 100, 0}), ev(0, {0xB2, 38, 50}), ev(0, {0xE2, 0, 48}),
               // Channel 4: a step up to 2 semitones 1 cent, unused, and down to 2 semitones again.
               ev(0, {0xB3, 101, 0}), ev(0, {0xB3, 100, 0}), ev(0, {0xB3, 96, 0}), ev(0, {0xB3, 97, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 3 pitch bends away from the centre under a range that MUS loses (RPN 0 set to 12 semitones, "
          "2 semitones 50 cents; players bend 2 semitones), first at 0.500 s, MIDI channels 1 3",
          nonotes,
          "  dropped, harmless: 8 parameter number selects (controllers 98-101; their data entries are what counts)",
          "  dropped, harmless: 2 pitch-bend range settings of 2 semitones (RPN 0), the range players use",
          "  dropped, harmless: 2 pitch-bend range settings (RPN 0) that no bend uses"}},
        {"other parameters: tuning at the centre and the null parameter are harmless",
         song({ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 1}), ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 0}),
               ev(48, {0xB0, 6, 70}),                          // fine tuning off the centre
               ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 2}), ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 5}),
               ev(48, {0xB0, 6, 66}),                          // coarse tuning off the centre
               ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 5}), ev(0, {0xB0, 6, 1}),     // modulation depth range
               ev(0, {0xB0, 99, 1}), ev(0, {0xB0, 98, 8}), ev(0, {0xB0, 6, 64}),      // NRPN 1/8
               ev(0, {0xB0, 101, 127}), ev(0, {0xB0, 100, 127}), ev(0, {0xB0, 6, 5}), // the null parameter
               ev(0, {0xB1, 6, 3}),                            // nothing selected yet
               ev(0, {0xB1, 101, 0}), ev(0, {0xB1, 100, 1}), ev(0, {0xB1, 38, 0})}),  // fine tuning's LSB alone
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 fine tuning (RPN 1) setting lost, first at 0.250 s, MIDI channel 1",
          "  risk: 1 coarse tuning (RPN 2) setting lost, first at 0.500 s, MIDI channel 1",
          "  risk: 1 modulation depth range (RPN 5) setting lost, first at 0.500 s, MIDI channel 1",
          "  risk: 1 NRPN 1/8 setting lost, first at 0.500 s, MIDI channel 1",
          nonotes,
          "  dropped, harmless: 12 parameter number selects (controllers 98-101; their data entries are what counts)",
          "  dropped, harmless: 3 fine or coarse tuning settings at the centre (RPN 1, RPN 2)",
          "  dropped, harmless: 2 data entries with no parameter selected (the null parameter)"}},
        {"loop markers: controller 111 and texts, markers and cues that start with \"loop\"",
         song({ev(48, {0xB0, 111, 0}), meta(48, 0x06, text("loopStart")), meta(0, 0x01, text("LOOPEND")),
               meta(0, 0x07, text("loop")), meta(0, 0x06, text("verse")), meta(0, 0x05, text("loop")),
               meta(0, 0x06, text("loo"))}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 4 loop markers lost (controller 111, loop texts), first at 0.250 s, MIDI channel 1",
          nonotes,
          "  dropped, harmless: 3 meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)"}},
        {"what MUS can't hold, by kind and by controller; aftertouch of 0 and controllers at power-on are harmless",
         song({ev(48, {0xA0, 60, 10}), ev(0, {0xA0, 60, 20}), ev(0, {0xA0, 60, 0}),
               ev(48, {0xD0, 30}), ev(0, {0xD0, 0}),
               ev(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}), ev(48, {0xF7, 0x02, 0x01, 0x02}),
               ev(0, {0xB0, 2, 64}),
               ev(48, {0xB0, 2, 0}), ev(0, {0xB0, 0, 1}), ev(0, {0xB0, 0, 0}),
               ev(0, {0xB1, 92, 0}), ev(0, {0xB1, 92, 40}), ev(0, {0xB1, 71, 64}), ev(0, {0xB1, 66, 10}),
               ev(0, {0xB1, 66, 127}), ev(0, {0xB1, 3, 0}), ev(0, {0xB1, 39, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 note aftertouch events lost, first at 0.250 s, MIDI channel 1",
          "  risk: 1 channel aftertouch event lost, first at 0.500 s, MIDI channel 1",
          "  risk: 1 system-exclusive message lost (manufacturer 7Eh, universal non-real-time; 4 bytes), "
          "first at 0.500 s",
          "  risk: 1 system-exclusive message lost (F7 packets: continuations or other bytes; 2 bytes), "
          "first at 0.750 s",
          "  risk: 1 bank select MSB (controller 0) event lost, first at 1.000 s, MIDI channel 1",
          "  risk: 1 breath controller (controller 2) event lost, first at 0.750 s, MIDI channel 1",
          "  risk: 1 controller 3 event lost, first at 1.000 s, MIDI channel 2",
          "  risk: 1 sostenuto pedal (controller 66) event lost, first at 1.000 s, MIDI channel 2",
          "  risk: 1 tremolo depth (controller 92) event lost, first at 1.000 s, MIDI channel 2",
          nonotes,
          "  dropped, harmless: 6 controller events at their power-on values (bank select 0, effect depths 0, "
          "sound controllers 64, pedals off)",
          "  dropped, harmless: 2 aftertouch events of 0"}},
        {"system-exclusive resets and on messages are harmless, and put the bend range back",
         song({ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, 0}), ev(0, {0xB0, 6, 12}),
               ev(48, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),  // GM System On
               ev(0, {0xE0, 0, 0}),                                 // under 2 semitones again
               ev(0, {0xF0, 0x05, 0x7E, 0x10, 0x09, 0x02, 0xF7}),   // GM System Off
               ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x03, 0xF7}),   // GM2 On
               ev(0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),  // GS Reset
               ev(0, {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}),              // XG System On
               ev(0, {0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),  // GM System On in an F7 packet
               ev(48, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x0F, 0xF7}),
               ev(48, {0xF0, 0x08, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0xF7}),
               ev(0, {0xF0, 0x05, 0x00, 0x20, 0x29, 0x01, 0xF7})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 system-exclusive messages lost (manufacturer 41h, Roland; 9 to 11 bytes), first at 0.500 s",
          "  risk: 1 system-exclusive message lost (manufacturer 00h 20h 29h; 6 bytes), first at 0.750 s",
          nonotes,
          "  dropped, harmless: 2 parameter number selects (controllers 98-101; their data entries are what counts)",
          "  dropped, harmless: 1 pitch-bend range setting (RPN 0) that no bend uses",
          "  dropped, harmless: 6 system-exclusive GM, GM2, GS or XG on or reset messages (they leave a player "
          "where it starts)"}},
        {"percussion kits other than 0",
         song({ev(0, {0xC9, 0}), ev(48, {0xC9, 16}), ev(48, {0xC9, 25})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 program changes to kits other than 0 on the percussion channel (the original engine has one "
          "kit), first at 0.250 s, MIDI channel 10",
          nonotes}},
        {"harmless drops: meta events, a note-off velocity, tempo changes",
         song({meta(0, 0x03, text("Song")), meta(0, 0x02, text("(c)")), meta(0, 0x04, text("Piano")),
               meta(0, 0x05, text("la")), meta(0, 0x58, {4, 2, 24, 8}), meta(0, 0x59, {0, 0}),
               meta(0, 0x7F, {0, 0, 0x41}), meta(0, 0x21, {0}),
               ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 64}),  // its velocity is lost
               ev(0, {0x90, 62, 100}), ev(48, {0x80, 62, 0}),
               ev(0, {0x90, 64, 100}), ev(48, {0x90, 64, 0}),
               meta(0, 0x51, {0x03, 0xD0, 0x90}), ev(96, {0x90, 65, 100}), ev(0, {0x80, 65, 0}),
               meta(0, 0x51, {0x07, 0xA1, 0x20})}),
         TONEXLAT_CHECK_OK,
         {"  dropped, harmless: 8 meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)",
          "  dropped, harmless: 1 note-off velocity (MUS releases have none)",
          "  dropped, harmless: 2 tempo events (their timing is in the delays)"}},
    };
    for (const findingcase& c : cases) expectfindings(c);
}

TEST(SongCheck, TuningIsHarmlessOnlyAtTheCentre) {
    // Fine tuning (RPN 1) is at the centre at 64 and 0 alone; coarse tuning
    // (RPN 2) at 64, whatever its LSB, which it does not use.
    const struct {
        const char* what;
        bytes setting;  // after RPN 0/1 or 0/2 is selected
        u32 parameter;
        bool centre;
    } cases[] = {
        {"fine 64, 0", {cat({ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 0})})}, 1, true},
        {"fine 64 without its LSB", {ev(0, {0xB0, 6, 64})}, 1, true},
        {"fine 64, 1", {cat({ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 1})})}, 1, false},
        {"fine 64, 127", {cat({ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 127})})}, 1, false},
        {"fine 63, 127", {cat({ev(0, {0xB0, 6, 63}), ev(0, {0xB0, 38, 127})})}, 1, false},
        {"fine 65, 0", {cat({ev(0, {0xB0, 6, 65}), ev(0, {0xB0, 38, 0})})}, 1, false},
        {"fine stepped up from the centre", {ev(0, {0xB0, 96, 0})}, 1, false},
        {"fine LSB 0 alone, at the centre's 64", {ev(0, {0xB0, 38, 0})}, 1, true},
        {"coarse 64", {ev(0, {0xB0, 6, 64})}, 2, true},
        {"coarse 64 with an LSB", {cat({ev(0, {0xB0, 6, 64}), ev(0, {0xB0, 38, 100})})}, 2, true},
        {"coarse 63", {ev(0, {0xB0, 6, 63})}, 2, false},
        {"coarse 65", {ev(0, {0xB0, 6, 65})}, 2, false},
        {"coarse stepped down from the centre", {ev(0, {0xB0, 97, 0})}, 2, false},
    };
    for (const auto& c : cases) {
        const checked got = check(song({ev(0, {0xB0, 101, 0}), ev(0, {0xB0, 100, static_cast<u8>(c.parameter)}),
                                        c.setting, notes(0, 0, 60, 1, true), notes(48, 0, 60, 1, false)}));
        const tonexlat_check_result* r = got.result.get();
        const tonexlat_check_finding* centre = harmless(r, TONEXLAT_HARMLESS_CENTRE_TUNING);
        const tonexlat_check_finding* lost = risk(r, TONEXLAT_RISK_PARAMETERS);
        if (c.centre) {
            EXPECT_TRUE(centre && centre->count == 1) << c.what << "\n" << got.text;
            EXPECT_EQ(nullptr, lost) << c.what << "\n" << got.text;
        } else {
            EXPECT_EQ(nullptr, centre) << c.what << "\n" << got.text;
            ASSERT_NE(nullptr, lost) << c.what << "\n" << got.text;
            EXPECT_EQ(c.parameter, lost->number) << c.what;
            EXPECT_EQ(1u, lost->count) << c.what;
        }
    }
}

TEST(SongCheck, SilenceBeforeTheLoop) {
    // From the end of the last note that sounds to the score end; 384
    // ticks are 2 s, and only more than that is a risk.
    const struct {
        const char* what;
        bytes track;  // the events before the end of the track
        u32 end;      // ticks from the last event to the end
        unsigned long long from_us, silence_us;  // 0, 0: no risk
    } cases[] = {
        {"2 s and a tick", cat({ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 0})}), 385, 250000, 2005208},
        {"2 s exactly", cat({ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 0})}), 384, 0, 0},
        {"the last of two notes ends 0.5 s before the end",
         cat({ev(0, {0x90, 60, 100}), ev(0, {0x90, 64, 100}), ev(48, {0x80, 60, 0}), ev(432, {0x80, 64, 0})}), 96,
         0, 0},
        {"all notes off ends them", cat({ev(0, {0x90, 60, 100}), ev(0, {0x90, 64, 100}), ev(48, {0xB0, 123, 0})}),
         480, 250000, 2500000},
        {"a percussion key without a voice makes no sound",
         cat({ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 0}), ev(96, {0x99, 82, 100}), ev(0, {0x89, 82, 0})}), 400,
         250000, 2583333},
        {"a note still sounding at the end: it hangs, and is no silence", ev(0, {0x90, 60, 100}), 480, 0, 0},
    };
    for (const auto& c : cases) {
        const checked got = check(smf(0, 96, {cat({c.track, endoftrack(c.end)})}));
        const tonexlat_check_result* r = got.result.get();
        const tonexlat_check_finding* f = risk(r, TONEXLAT_RISK_SILENCE_BEFORE_LOOP);
        EXPECT_EQ(c.silence_us, r->silence_before_loop_us) << c.what << "\n" << got.text;
        if (c.silence_us == 0) {
            EXPECT_EQ(nullptr, f) << c.what << "\n" << got.text;
            continue;
        }
        ASSERT_NE(nullptr, f) << c.what << "\n" << got.text;
        EXPECT_EQ(1u, f->count);
        EXPECT_EQ(1, f->timed);
        EXPECT_EQ(c.from_us, f->first_us) << c.what;
        EXPECT_EQ(0u, f->channels) << c.what;
        EXPECT_EQ(r->duration_us, f->first_us + r->silence_before_loop_us) << c.what;
    }
    EXPECT_EQ((std::vector<std::string>{"  risk: 2.005 s of silence from the last note's end to the score end (heard "
                                        "each time the song loops), from 0.250 s"}),
              findings(check(smf(0, 96, {cat({cases[0].track, endoftrack(385)})})).text));
}

TEST(SongCheck, ParametersPastTheFirst64ShareOneLine) {
    // NRPN 1/0 to 1/64 each set once, and 1/0 once more.
    bytes settings;
    for (int lsb = 0; lsb <= 65; lsb++) {
        const bytes e = cat({ev(0, {0xB0, 99, 1}), ev(0, {0xB0, 98, static_cast<u8>(lsb % 65)}), ev(0, {0xB0, 6, 5})});
        settings.insert(settings.end(), e.begin(), e.end());
    }
    const checked got = check(song({settings, notes(0, 0, 60, 1, true), notes(48, 0, 60, 1, false)}));
    const tonexlat_check_result* r = got.result.get();
    ASSERT_EQ(65u, r->risk_count) << got.text;
    EXPECT_EQ(TONEXLAT_CHECK_NRPN | (1u << 7), r->risks[0].number);
    EXPECT_EQ(2u, r->risks[0].count);
    EXPECT_EQ(TONEXLAT_CHECK_NRPN | (1u << 7) | 63u, r->risks[63].number);
    EXPECT_EQ(TONEXLAT_CHECK_OTHER, r->risks[64].number);
    EXPECT_EQ(1u, r->risks[64].count);
    EXPECT_EQ("  risk: 1 other parameter setting lost, first at 0.000 s, MIDI channel 1", findings(got.text)[64]);
}

// The voices are the engine's driver's, in each version: 9 in OPL2, 18 in
// OPL3. Every note here is program 0 or a percussion key of one voice;
// Freedoom's bank gives them all the same priority.
TEST(SongCheck, VoicesOfTheMusicChip) {
    const std::string opl2 = " cut short or never sounding with the 9 voices of the music chip's usual OPL2 mode (";
    const std::string opl3 = " cut short or never sounding with the 18 voices of the chip's OPL3 mode (";
    auto each = [](int late, int second, int first) {
        return "late driver: " + std::to_string(late) + " cut short, 0 never sounding; second: " +
               std::to_string(second) + " cut short, 0 never sounding; first: " + std::to_string(first) +
               " cut short, 0 never sounding)";
    };
    const findingcase cases[] = {
        {"9 at once", song({notes(0, 0, 60, 9, true), notes(48, 0, 60, 9, false)}), TONEXLAT_CHECK_OK, {}},
        // The tenth takes a voice from one of the nine in every version.
        {"10 at once", song({notes(48, 0, 60, 10, true), notes(48, 0, 60, 10, false)}), TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note" + opl2 + each(1, 1, 1) + ", first at 0.250 s, MIDI channel 1"}},
        // Each of notes 10-20 takes a voice: late and first take the second
        // channel's own newest or oldest once it has one, second the oldest
        // of the first channel (none of the others is on a channel as high).
        // In OPL3, notes 19 and 20 take the second channel's.
        {"a chord of 20 on two channels",
         song({notes(96, 0, 60, 10, true), notes(0, 1, 60, 10, true), notes(48, 0, 60, 10, false),
               notes(0, 1, 60, 10, false)}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 11 notes" + opl2 + each(11, 11, 11) + ", first at 0.500 s, MIDI channels 1 2",
          "  risk: 2 notes" + opl3 + each(2, 2, 2) + ", first at 0.500 s, MIDI channel 2"}},
        // Key 60 struck again is a tenth note; its release releases both.
        {"a key struck again before its release takes another voice, and its release frees both",
         song({notes(0, 0, 60, 9, true), ev(48, {0x90, 60, 90}), ev(48, {0x80, 60, 0}), ev(0, {0x90, 70, 100}),
               notes(48, 0, 61, 8, false), ev(0, {0x80, 70, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note" + opl2 + each(1, 1, 1) + ", first at 0.250 s, MIDI channel 1"}},
        // Key 34 takes no voice; 38 is the tenth note, and late takes the
        // voice of 36, the percussion channel being the highest.
        {"percussion takes a voice, but not a key the banks have no voice for",
         song({notes(0, 0, 60, 8, true), ev(0, {0x99, 34, 100}), ev(0, {0x99, 36, 100}), ev(0, {0x99, 38, 100}),
               notes(48, 0, 60, 8, false), ev(0, {0x89, 34, 0}), ev(0, {0x89, 36, 0}), ev(0, {0x89, 38, 0})}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note" + opl2 + each(1, 1, 1) + ", first at 0.000 s, MIDI channel 10",
          "  risk: 1 percussion note of key 34 (metronome bell) outside keys 35-81 (no voice in the original "
          "banks), first at 0.000 s, MIDI channel 10"}},
        // Program 3 has two voices: the fifth note's second finds no voice
        // and the late driver drops it, which cuts nothing short.
        {"a second voice dropped cuts nothing",
         song({ev(0, {0xC0, 3}), notes(0, 0, 60, 5, true), notes(48, 0, 60, 5, false)}), TONEXLAT_CHECK_OK, {}},
    };
    for (const findingcase& c : cases) expectfindings(c);
}

TEST(SongCheck, TimesAreTheMidiFilesOwn) {
    // Note aftertouch, the first risk of each song, at a time that the
    // MUS ticks of 1/140 s can't show.
    const struct {
        const char* what;
        bytes file;
        unsigned long long us;
    } cases[] = {
        // 1 tick of a quarter note of 96 at 500,000 us: 5,208.3 us (the MUS
        // score has no delay before it).
        {"one tick", song({ev(1, {0xA0, 60, 1})}), 5208},
        // Half a second, then 48 ticks at 400,000 us a quarter note.
        {"after a tempo change", song({meta(96, 0x51, {0x06, 0x1A, 0x80}), ev(48, {0xA0, 60, 1})}), 700000},
        // 25 frames of 40 ticks a second: 1,000 ticks a second.
        {"SMPTE 25", smf(0, 0xE728, {cat({ev(0, {0xC0, 0}), ev(1234, {0xA0, 60, 1}), endoftrack()})}), 1234000},
        // 30,000 frames every 1,001 s, of 100 ticks; a tempo event changes nothing.
        {"SMPTE 29.97",
         smf(0, 0xE364, {cat({ev(0, {0xC0, 0}), meta(0, 0x51, {0x0F, 0x42, 0x40}), ev(2997, {0xA0, 60, 1}),
                              endoftrack()})}),
         999999},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        ASSERT_TRUE(got.result && got.result->risk_count > 0) << c.what << "\n" << got.text;
        EXPECT_EQ(TONEXLAT_RISK_NOTE_AFTERTOUCH, got.result->risks[0].kind) << c.what;
        EXPECT_EQ(c.us, got.result->risks[0].first_us) << c.what;
    }

    // Half a second at 120 beats a minute, a quarter at 240, half a second
    // again at 120: the end falls at 1.250 s.
    const checked got = check(song({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 64}),
                                    meta(0, 0x51, {0x03, 0xD0, 0x90}), ev(96, {0xA0, 60, 1}),
                                    meta(0, 0x51, {0x07, 0xA1, 0x20})}));
    const tonexlat_check_result* r = got.result.get();
    EXPECT_EQ(1250000u, r->duration_us);
    EXPECT_EQ(500000u, harmless(r, TONEXLAT_HARMLESS_NOTE_OFF_VELOCITY)->first_us);
    EXPECT_EQ(2u, harmless(r, TONEXLAT_HARMLESS_TEMPO)->count);
    EXPECT_EQ(500000u, harmless(r, TONEXLAT_HARMLESS_TEMPO)->first_us);
    EXPECT_EQ(750000u, risk(r, TONEXLAT_RISK_NOTE_AFTERTOUCH)->first_us);
}

TEST(SongCheck, TheResultAsData) {
    // Channels 2 and 9 in MIDI become MUS channels 0 and 15; instruments
    // are sorted, percussion keys as key + 100. The note on channel 2 hangs.
    const bytes file = smf(0, 96, {cat({ev(0, {0xC2, 40}), ev(0, {0x92, 60, 100}), ev(0, {0x99, 36, 90}),
                                         ev(48, {0xA2, 60, 5}), ev(0, {0xB2, 0, 3}), ev(0, {0xB5, 0, 4}),
                                         ev(48, {0x89, 36, 0}), ev(0, {0xC2, 7}), endoftrack(96)})});
    const checked got = check(file);
    const tonexlat_check_result* r = got.result.get();
    // The score: instrument 40 (3 bytes), two plays with volumes (6), a
    // delay of 70 (1), a release (2), instrument 7 (3), a delay of 70 (1),
    // the score end (1).
    EXPECT_EQ("f: MIDI file, converts with risks\n"
              "  score 17 of 65535 bytes (0.0%), file 56 bytes, 1.000 s\n"
              "  MUS channels 0 15\n"
              "  instruments 7 40 136\n"
              "  risk: 1 note still sounding at the score end (it hangs when the song loops), first at 0.000 s, "
              "MIDI channel 3\n"
              "  risk: 1 note aftertouch event lost, first at 0.250 s, MIDI channel 3\n"
              "  risk: 2 bank select MSB (controller 0) events lost, first at 0.250 s, MIDI channels 3 6\n",
              got.text);
    EXPECT_EQ(TONEXLAT_CHECK_MIDI, r->file);
    EXPECT_EQ(TONEXLAT_CHECK_RISKS, r->verdict);
    EXPECT_EQ(TONEXLAT_OK, r->conversion);
    EXPECT_STREQ("", r->reason);
    EXPECT_EQ(56u, r->file_bytes);
    EXPECT_EQ(17u, r->score_bytes);
    EXPECT_EQ(1000000u, r->duration_us);
    EXPECT_EQ(0x8001u, r->mus_channels);
    ASSERT_EQ(3u, r->instrument_count);
    EXPECT_EQ(std::vector<unsigned short>({7, 40, 136}), std::vector<unsigned short>(r->instruments, r->instruments + 3));
    ASSERT_EQ(3u, r->risk_count);
    const tonexlat_check_finding& bank = r->risks[2];
    EXPECT_EQ(TONEXLAT_RISK_CONTROLLERS, bank.kind);
    EXPECT_EQ(0u, bank.number);
    EXPECT_EQ(2u, bank.count);
    EXPECT_EQ(1, bank.timed);
    EXPECT_EQ(250000u, bank.first_us);
    EXPECT_EQ((1u << 2) | (1u << 5), bank.channels);
    EXPECT_EQ(0u, r->harmless_count);
    EXPECT_FALSE(r->silent_start);
    EXPECT_FALSE(r->too_big);
}

/* ---- MIDI files that can't be converted ---- */

TEST(SongCheck, RefusedSongsGiveTonexlatsReason) {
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
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(TONEXLAT_CHECK_FAILED, got.result->verdict) << c.reason;
        EXPECT_EQ(c.status, got.result->conversion) << c.reason;
        EXPECT_STREQ(c.reason, got.result->reason);
        EXPECT_EQ(std::string("f: MIDI file, can't be converted: ") + c.reason + "\n", got.text);
    }
}

// 70 ticks a quarter note at 500,000 us: one MIDI tick is one MUS tick. A
// program change (3 bytes), then `count` notes one tick apart, each with a
// volume byte (3 bytes) and a delay of 1 (1 byte), the last one's delay
// 96 (1 byte), and the score end (1 byte): 4 * count + 5 bytes.
bytes notesonetickapart(int count, bytes tail = {}) {
    bytes track = ev(0, {0xC0, 0});
    for (int i = 0; i < count; i++) {
        const bytes note = ev(1, {0x90, 60, static_cast<u8>(1 + i % 2)});
        track.insert(track.end(), note.begin(), note.end());
    }
    return smf(0, 70, {cat({track, tail, endoftrack(96)})});
}

TEST(SongCheck, ASongTooBigForMusGetsTheWholeScoresSize) {
    // Note k's play ends at byte 4k + 3 and its delay at 4k + 4: the delay
    // after note 16,383 passes 65,535 bytes when note 16,384 comes, at
    // 16,384 ticks of 1/140 s, 117.028571 s.
    checked got = check(notesonetickapart(20000));
    EXPECT_EQ("f: MIDI file, can't be converted: writebytes: mus track too big!\n"
              "  too big: the whole score needs 80005 bytes, 14470 more than 65535; it passes 65535 bytes at "
              "117.029 s\n",
              got.text);
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, got.result->conversion);
    EXPECT_TRUE(got.result->too_big);
    EXPECT_EQ(80005u, got.result->needed_score_bytes);
    EXPECT_EQ(117028571u, got.result->limit_passed_us);

    // 16,383 notes make 65,537 bytes; 16,382 make 65,533 and convert.
    got = check(notesonetickapart(16383));
    EXPECT_EQ(65537u, got.result->needed_score_bytes) << got.text;
    got = check(notesonetickapart(16382));
    EXPECT_EQ(TONEXLAT_CHECK_RISKS, got.result->verdict) << got.text;  // the note hangs
    EXPECT_EQ(65533u, got.result->score_bytes);

    // A fault after the limit stops the measure: only the time is known.
    // Here 17 dropped events 2^28 - 1 ticks apart make a delay past 2^32.
    bytes longdelays;
    for (int i = 0; i < 17; i++) {
        const bytes name = meta(0x0FFFFFFF, 0x01, {'x'});
        longdelays.insert(longdelays.end(), name.begin(), name.end());
    }
    got = check(notesonetickapart(20000, longdelays));
    EXPECT_EQ("f: MIDI file, can't be converted: writebytes: mus track too big!\n"
              "  too big: the score passes 65535 bytes at 117.029 s\n",
              got.text);
}

/* ---- a silent start ---- */

TEST(SongCheck, ASilentStartIsKeptAndSaidOnce) {
    const struct {
        const char* what;
        bytes file;
        const char* line;
        unsigned long long us;
    } cases[] = {
        {"a dropped name first",
         smf(0, 96, {cat({meta(0, 0x03, text("ab")), ev(96, {0x90, 60, 64}), ev(96, {0x80, 60, 0}), endoftrack()})}),
         "  silent start: the song starts with 0.500 s of silence before its first MUS event, note on (MIDI "
         "channel 1, key 60); kept with a silent release",
         500000},
        {"the first event is late itself",
         smf(0, 96, {cat({ev(48, {0x93, 60, 64}), ev(96, {0x83, 60, 0}), endoftrack()})}),
         "  silent start: the song starts with 0.250 s of silence before its first MUS event, note on (MIDI "
         "channel 4, key 60); kept with a silent release",
         250000},
        {"format 1: a conductor track's tempo first",
         smf(1, 96, {cat({meta(0, 0x51, {0x07, 0xA1, 0x20}), endoftrack()}),
                     cat({ev(96, {0xC1, 5}), ev(0, {0x91, 60, 64}), ev(96, {0x81, 60, 0}), endoftrack()})}),
         "  silent start: the song starts with 0.500 s of silence before its first MUS event, program change 5 "
         "(MIDI channel 2); kept with a silent release",
         500000},
        {"nothing but the end",
         smf(0, 96, {cat({meta(0, 0x03, text("ab")), endoftrack(96)})}),
         "  silent start: the song starts with 0.500 s of silence before its first MUS event, end of track; "
         "kept with a silent release",
         500000},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        // The song of nothing but the end has no notes: a risk of its own.
        const bool nonote = std::strcmp(c.what, "nothing but the end") == 0;
        EXPECT_EQ(nonote ? TONEXLAT_CHECK_RISKS : TONEXLAT_CHECK_OK, got.result->verdict) << c.what << "\n" << got.text;
        EXPECT_TRUE(got.result->silent_start) << c.what;
        EXPECT_EQ(c.us, got.result->silence_us) << c.what;
        const std::string second = got.text.substr(got.text.find('\n') + 1);
        EXPECT_EQ(std::string(c.line) + "\n", second.substr(0, second.find('\n') + 1)) << c.what << "\n" << got.text;
    }
    // A song that starts at once has none.
    EXPECT_FALSE(check(song({})).result->silent_start);
}

TEST(SongCheck, ReaderWarningsShowOnASongThatConverts) {
    // The track chunk is two bytes longer than its events; a tempo of two
    // bytes is ignored.
    const bytes excess =
        cat({mthd(0, 1, 96), chunk("MTrk", cat({ev(0, {0x90, 60, 64}), meta(0, 0x51, {1, 2}), ev(96, {0x80, 60, 0}),
                                                endoftrack(), bytes{0, 0}}))});
    checked got = check(excess);
    EXPECT_EQ(TONEXLAT_CHECK_OK, got.result->verdict);
    const std::string warnings = got.result->warnings;
    EXPECT_TRUE(warnings.starts_with("parsemidi: excess data at end of track (non-fatal?)")) << warnings;
    EXPECT_TRUE(warnings.ends_with("; abnormal tempo event of length 2 (not 3)")) << warnings;
    EXPECT_NE(std::string::npos, got.text.find("\n  warning: parsemidi: excess data at end of track")) << got.text;

    // 20 frames a second is no SMPTE rate: 30 is used.
    got = check(smf(0, 0xEC04, {cat({ev(0, {0x90, 60, 64}), ev(80, {0x80, 60, 0}), endoftrack()})}));
    EXPECT_EQ(TONEXLAT_CHECK_OK, got.result->verdict) << got.text;
    EXPECT_STREQ("Unexpected SMPTE timestamp 20", got.result->warnings);
    // 80 ticks are 20 frames of 4 ticks, 2/3 s at 30 frames a second.
    EXPECT_NE(std::string::npos, got.text.find(", 0.667 s\n")) << got.text;
}

/* ---- MUS files ---- */

void le16(bytes* out, u16 v) {
    out->push_back(static_cast<u8>(v & 0xFF));
    out->push_back(static_cast<u8>(v >> 8));
}

// A MUS file from its header fields as given, its instrument list, score
// and whatever follows the score.
bytes mus(u16 scorelen, u16 scorestart, u16 primary, const std::vector<u16>& instruments, const bytes& score,
          const bytes& tail = {}) {
    bytes out = {'M', 'U', 'S', 0x1A};
    le16(&out, scorelen);
    le16(&out, scorestart);
    le16(&out, primary);
    le16(&out, 0);
    le16(&out, static_cast<u16>(instruments.size()));
    le16(&out, 0);
    for (u16 i : instruments) le16(&out, i);
    return cat({out, score, tail});
}

// Channel 0 plays key 60 at volume 100 for 70 ticks.
const bytes onenote = {0x90, 0xBC, 100, 70, 0x00, 60, 0x60};

TEST(SongCheck, CleanMusFile) {
    const checked got = check(mus(7, 18, 1, {0}, onenote));
    EXPECT_EQ("f: MUS file, reads\n"
              "  score 7 of 65535 bytes (0.0%), file 25 bytes, 0.500 s\n"
              "  MUS channels 0\n"
              "  instruments 0\n",
              got.text);
}

TEST(SongCheck, EachCheckOfAMusFile) {
    const findingcase cases[] = {
        {"more than 15 primary channels", mus(7, 18, 16, {0}, onenote), TONEXLAT_CHECK_RISKS,
         {"  risk: 16 primary channels in the header (a reader refuses more than 15)"}},
        {"instrument list out of order, repeated and out of range",
         mus(7, 34, 1, {30, 10, 10, 127, 128, 134, 135, 181, 182}, onenote), TONEXLAT_CHECK_RISKS,
         {"  risk: 2 instrument list entries not above the one before (the list should ascend, each once)",
          "  risk: 3 instrument list entries outside 0-127 and 135-181"}},
        {"file bytes after the declared score", mus(7, 18, 1, {0}, onenote, {0, 0, 0}), TONEXLAT_CHECK_RISKS,
         {"  risk: 3 file bytes after the score the header declares (readers disagree on what to play)"}},
        {"score bytes after the score end", mus(9, 18, 1, {0}, cat({onenote, {0x00, 60}})), TONEXLAT_CHECK_RISKS,
         {"  risk: 2 score bytes after the score end (players stop at the score end)"}},
        {"first notes without a volume byte",
         mus(15, 18, 3, {0},
             {0x10, 0xBC, 100, 0x91, 61, 70,   // channel 1 at 0: no volume
              0x12, 62, 0x00, 60, 0x01, 61,    // channel 2 at 0.5: no volume
              0x02, 62, 0x60}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 channels whose first note has no volume byte (players start at 0, 100 or 127), first at "
          "0.000 s, MUS channels 1 2"}},
        {"percussion, kit and bank select in a MUS file",
         mus(24, 20, 0, {127, 136},
             {0x4F, 0, 0,              // kit 0: no risk
              0x4F, 1, 0,              // bank 0: no risk
              0x9F, 0xA4, 100, 70,     // key 36, 70 ticks
              0x0F, 36,
              0x4F, 0, 16,             // kit 16 at 0.5
              0x4F, 1, 5,              // bank select at 0.5
              0x9F, 27, 70,            // key 27 at 0.5, 70 ticks
              0x0F, 27, 0x60}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 percussion note of key 27 (high Q) outside keys 35-81 (no voice in the original banks; as "
          "key + 100 in the instrument list it reads as melodic instrument 127), first at 0.500 s, MUS channel 15",
          "  risk: 1 bank select other than 0 written (players send it as different controllers), first at "
          "0.500 s, MUS channel 15",
          "  risk: 1 program change to a kit other than 0 on the percussion channel (the original engine has one "
          "kit), first at 0.500 s, MUS channel 15"}},
        {"hanging notes, all notes off on its own channel",
         mus(18, 18, 4, {0},
             {0x90, 0xBC, 100, 70,     // channel 0 key 60, 70 ticks
              0x11, 0xBD, 100,         // channel 1 key 61 at 0.5
              0x00, 60,
              0x31, 11,                // all notes off on channel 1
              0x92, 0xBE, 100, 70,     // channel 2 key 62 at 0.5, 70 ticks
              0x13, 63,                // channel 3 key 63 at 1.0, volume left to the player
              0x60}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 notes still sounding at the score end (they hang when the song loops), first at 0.500 s, "
          "MUS channels 2 3",
          "  risk: 1 channel whose first note has no volume byte (players start at 0, 100 or 127), first at "
          "1.000 s, MUS channel 3"}},
        {"voices: a play of volume 0 is a release in the engine's player",
         mus(39, 18, 1, {0},
             {0x10, 0xBC, 100, 0x10, 0xBD, 100, 0x10, 0xBE, 100, 0x10, 0xBF, 100, 0x10, 0xC0, 100,
              0x10, 0xC1, 100, 0x10, 0xC2, 100, 0x10, 0xC3, 100, 0x10, 0xC4, 100,  // keys 60-68
              0x10, 0xBC, 0,           // key 60 at volume 0: released
              0x10, 0xC5, 100,         // key 69: 9 sounding
              0x10, 70,                // key 70 at volume 100: the tenth
              0xB0, 11, 70,            // all notes off, 70 ticks
              0x60}),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 1 note cut short or never sounding with the 9 voices of the music chip's usual OPL2 mode "
          "(late driver: 1 cut short, 0 never sounding; second: 1 cut short, 0 never sounding; first: 1 cut "
          "short, 0 never sounding), first at 0.000 s, MUS channel 0"}},
        {"no notes: an instrument and the score end", mus(4, 18, 1, {5}, {0x40, 0, 5, 0x60}), TONEXLAT_CHECK_RISKS,
         {nonotes}},
        {"silence before the loop: 412 ticks after the last release",
         mus(9, 18, 1, {0}, {0x90, 0xBC, 100, 70, 0x80, 60, 0x83, 0x1C, 0x60}), TONEXLAT_CHECK_RISKS,
         {"  risk: 2.943 s of silence from the last note's end to the score end (heard each time the song "
          "loops), from 0.500 s"}},
        // What tonexlat-midi converts with a remark, as players read it.
        {"a score start padded after the instrument list", mus(7, 20, 1, {0}, cat({{0xAA, 0xAA}, onenote})),
         TONEXLAT_CHECK_RISKS,
         {"  risk: 2 bytes between the instrument list and the score start (players start at the score start; "
          "the format has the score follow the list)"}},
        {"a score start inside the header: its last two bytes are a silent release",
         mus(9, 14, 1, {}, onenote), TONEXLAT_CHECK_RISKS,
         {"  risk: 2 bytes of the header or instrument list where the score already runs (the score start is "
          "before the list's end, so those bytes are read as events too)"}},
        {"a score start inside the instrument list, at its last byte",
         mus(7, 17, 1, {0x9000}, {0xBC, 100, 70, 0x00, 60, 0x60}), TONEXLAT_CHECK_RISKS,
         {"  risk: 1 instrument list entry outside 0-127 and 135-181",
          "  risk: 1 byte of the header or instrument list where the score already runs (the score start is "
          "before the list's end, so that byte is read as an event too)"}},
        {"a score length short of the score end, and file bytes after both",
         mus(5, 18, 1, {0}, onenote, {0, 0, 0}), TONEXLAT_CHECK_RISKS,
         {"  risk: 3 file bytes after the score the header declares (readers disagree on what to play)",
          "  risk: 2 score bytes past the score length the header declares (a reader that plays the declared "
          "length stops short of the score end)"}},
        {"a score length past the end of the file", mus(8, 18, 1, {0}, onenote), TONEXLAT_CHECK_RISKS,
         {"  risk: 1 byte of the declared score past the end of the file (a reader that needs the whole declared "
          "score refuses the file)"}},
        {"score bytes after the score end, and a score length past the end of the file",
         mus(12, 18, 1, {0}, cat({onenote, {0x00, 60}})), TONEXLAT_CHECK_RISKS,
         {"  risk: 2 score bytes after the score end (players stop at the score end)",
          "  risk: 3 bytes of the declared score past the end of the file (a reader that needs the whole declared "
          "score refuses the file)"}},
    };
    for (const findingcase& c : cases) {
        expectfindings(c);
        EXPECT_EQ(TONEXLAT_CHECK_MUS, check(c.file).result->file) << c.what;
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
        {mus(7, 26, 1, {0}, onenote), "musread: score start 26 at offset 6 is past the end of the file at 25"},
        {mus(6, 18, 1, {0}, {0x90, 0xBC, 100, 70, 0x00, 60}),
         "musread: score data runs out at offset 24, before a score end"},
        // Read to the end of the file, whatever the score length says.
        {mus(2, 18, 1, {0}, {0x90, 0xBC, 100, 70, 0x00, 60}),
         "musread: score data runs out at offset 24, before a score end"},
    };
    for (const auto& c : cases) {
        const checked got = check(c.file);
        EXPECT_EQ(TONEXLAT_CHECK_FAILED, got.result->verdict) << c.reason;
        EXPECT_EQ(std::string("f: MUS file, can't be read: ") + c.reason + "\n", got.text);
    }
}

TEST(SongCheck, ReadsWhatTonexlatMidiConverts) {
    // tonexlat-midi reads a MUS file as players read it: where it converts
    // with a remark about the header, the check reads the file with a
    // risk; where it refuses the file, the check can't read it either.
    const struct {
        const char* what;
        bytes file;
        int risk;  // -1: none
    } cases[] = {
        {"a header that agrees with itself", mus(7, 18, 1, {0}, onenote), -1},
        {"a padded score start", mus(7, 20, 1, {0}, cat({{0, 0}, onenote})), TONEXLAT_RISK_SCORE_START_PADDED},
        {"a score start inside the header", mus(9, 14, 1, {}, onenote), TONEXLAT_RISK_SCORE_START_EARLY},
        {"a short score length", mus(5, 18, 1, {0}, onenote), TONEXLAT_RISK_SCORE_LENGTH_SHORT},
        {"a score length past the file", mus(8, 18, 1, {0}, onenote), TONEXLAT_RISK_SCORE_PAST_FILE},
        {"a score start past the file", mus(7, 26, 1, {0}, onenote), -1},
        {"no score end", mus(6, 18, 1, {0}, {0x90, 0xBC, 100, 70, 0x00, 60}), -1},
        {"a cut header", bytes{'M', 'U', 'S', 0x1A, 7, 0}, -1},
    };
    for (const auto& c : cases) {
        std::string remarks;
        void* midi = nullptr;
        std::size_t midilen = 0;
        const tonexlat_status converted = tonexlat_mus_to_midi(
            c.file.data(), c.file.size(), &midi, &midilen,
            [](void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
                if (kind == TONEXLAT_REMARK) static_cast<std::string*>(opaque)->append(text, len);
            },
            &remarks);
        tonexlat_free(midi);
        const checked got = check(c.file);
        EXPECT_EQ(converted == TONEXLAT_OK, got.result->verdict != TONEXLAT_CHECK_FAILED) << c.what << "\n" << got.text;
        EXPECT_EQ(remarks.empty(), c.risk < 0) << c.what << ": " << remarks;
        if (c.risk >= 0) {
            EXPECT_NE(nullptr, risk(got.result.get(), c.risk)) << c.what << "\n" << got.text;
        }
    }
}

/* ---- the report's lines ---- */

std::string unreadable(const std::string& name, bool json) {
    std::string out;
    EXPECT_TRUE((json ? print_unreadable_json : print_unreadable_text)(name.c_str(), "gone", appendline, &out));
    return out;
}

TEST(CheckReport, FileNamesCantForgeALineNorBreakJson) {
    const struct {
        const char* what;
        std::string name;
        std::string text;  // as the readable report shows it
        std::string json;  // inside the JSON string
    } cases[] = {
        {"line end", "a\nb", "a\\u000ab", "a\\u000ab"},
        {"carriage return and escape", "\r\x1b[2J", "\\u000d\\u001b[2J", "\\u000d\\u001b[2J"},
        {"bytes 01 and 1F, DEL", "\x01\x1f\x7f", "\\u0001\\u001f\\u007f", "\\u0001\\u001f\\u007f"},
        {"a C1 control character (U+0085)", "x\xc2\x85y", "x\\u0085y", "x\\u0085y"},
        {"quote and backslash", "q\"b\\x", "q\"b\\\\x", "q\\\"b\\\\x"},
        {"overlong slash, 2 and 3 bytes", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf",
         "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"a surrogate (U+D800)", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\ufffd\\ufffd\\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"a sequence cut short at the end", "ab\xe2\x82", "ab\\xe2\\x82", "ab\\ufffd\\ufffd"},
        {"a lone continuation byte, a byte never in UTF-8", "\x80\xff", "\\x80\\xff", "\\ufffd\\ufffd"},
        {"the first and the last C1 control characters (U+0080, U+009F)", "\xc2\x80.\xc2\x9f", "\\u0080.\\u009f",
         "\\u0080.\\u009f"},
        {"no-break space (U+00A0), after the C1 controls, stays", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        {"UTF-8 of 2, 3 and 4 bytes stays", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e.mid",
         "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e.mid", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e.mid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text + ": can't be read: gone\n", unreadable(c.name, false)) << c.what;
        const std::string json = "{\"file\":\"" + c.json + "\",\"kind\":null,\"verdict\":\"unreadable\",";
        EXPECT_EQ(json, unreadable(c.name, true).substr(0, json.size())) << c.what;
    }
}

TEST(CheckReport, ALineLongerThan4KiBIsGivenWhole) {
    const std::string name(5000, 'n');
    std::vector<std::string> lines;
    auto keep = [](void* opaque, const char* text, std::size_t len) {
        static_cast<std::vector<std::string>*>(opaque)->emplace_back(text, len);
    };
    ASSERT_TRUE(print_unreadable_text(name.c_str(), "gone", keep, &lines));
    ASSERT_TRUE(print_unreadable_json(name.c_str(), "gone", keep, &lines));
    const checked song = check(mus(7, 18, 1, {0}, onenote));
    ASSERT_TRUE(print_check_text(name.c_str(), song.result.get(), keep, &lines));
    ASSERT_TRUE(print_check_json(name.c_str(), song.result.get(), keep, &lines));
    ASSERT_EQ(7u, lines.size());  // 1 + 1 + the block's 4 + 1
    EXPECT_EQ(name + ": can't be read: gone\n", lines[0]);
    EXPECT_TRUE(lines[1].starts_with("{\"file\":\"" + name + "\",\"kind\":null,")) << lines[1].size();
    EXPECT_TRUE(lines[1].ends_with(",\"risks\":null,\"dropped\":null}\n")) << lines[1].size();
    EXPECT_EQ(name + ": MUS file, reads\n", lines[2]);
    EXPECT_TRUE(lines[6].starts_with("{\"file\":\"" + name + "\",\"kind\":\"mus\",")) << lines[6].size();
    EXPECT_TRUE(lines[6].ends_with(",\"risks\":[],\"dropped\":[]}\n")) << lines[6].size();
}

}  // namespace

/* ---- exhausted memory ---- */

// Makes the 1st, 2nd, ... allocation of a check fail in turn, the
// conversions inside it included: each check must give up with the
// out-of-memory status and no result, leaking nothing (LeakSanitizer
// watches the sanitizer build), and the next one must give the clean
// report again; one past the last allocation fails nothing.
TEST(SongCheck, EveryAllocationOfACheckFailsCleanly) {
    const struct {
        const char* name;
        bytes file;
    } cases[] = {
        {"a song with risks and drops",
         smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0xB0, 71, 9}), ev(0, {0x90, 60, 100}),
                          ev(0, {0xA0, 60, 9}), ev(96, {0x80, 60, 0}), endoftrack()})})},
        {"a format-1 song", smf(1, 96, {cat({meta(0, 0x51, {0x07, 0xA1, 0x20}), endoftrack()}),
                                       cat({ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 0}), endoftrack()}),
                                       cat({ev(24, {0x99, 36, 90}), ev(24, {0x89, 36, 0}), endoftrack()})})},
        {"a score too big, measured again", notesonetickapart(17000)},
        {"a song that can't be read", text("not a MIDI file")},
        {"a MUS file", mus(7, 18, 1, {0}, onenote)},
    };
    for (const auto& c : cases) {
        const checked clean = check(c.file);
        ASSERT_NE(nullptr, clean.result.get()) << c.name;
        callctx_t counting = callctx_make(nullptr, nullptr);
        tonexlat_check_result* r = nullptr;
        ASSERT_EQ(TONEXLAT_OK, checksong(&counting, c.file.data(), c.file.size(), TONEXLAT_RENDER_LATE, true, &r)) << c.name;
        tonexlat_free(r);
        const u64 allocations = counting.allocations;
        ASSERT_GT(allocations, 1u) << c.name;
        for (u64 n = 1; n <= allocations + 1; n++) {
            callctx_t cx = callctx_make(nullptr, nullptr);
            cx.failing_allocation = n;
            r = reinterpret_cast<tonexlat_check_result*>(&cx);  // must come back null
            const tonexlat_status status = checksong(&cx, c.file.data(), c.file.size(), TONEXLAT_RENDER_LATE, true, &r);
            if (n > allocations) {
                EXPECT_EQ(TONEXLAT_OK, status) << c.name;
                tonexlat_free(r);
                break;
            }
            EXPECT_EQ(TONEXLAT_OUT_OF_MEMORY, status) << c.name << ", allocation " << n << " of " << allocations;
            EXPECT_EQ(nullptr, r) << c.name << ", allocation " << n;
            EXPECT_TRUE(cx.outofmemory) << c.name << ", allocation " << n;
            EXPECT_EQ(clean.text, check(c.file).text) << c.name << ", after allocation " << n;
        }
    }
}
