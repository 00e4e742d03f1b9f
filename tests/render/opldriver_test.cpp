// The driver model held to the register writes that the engine's rules
// give, worked out by hand for small scores and a small bank whose bytes
// were chosen to make them easy to follow. Each expected line is
// "FRAME REG VALUE" as tonexlat-render --registers writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genmidibytes.h"
#include "messages.h"
#include "midibytes.h"
#include "musbytes.h"
#include "render/render.h"
#include "musin/musread.h"

namespace {

enum version { late = opl_late, second = opl_second, first = opl_first };

struct setup {
    version driver = late;
    bool opl3 = false;
    int musicsetting = 15;
    u32 loops = 1;
};

std::string line(const renderwrite_t& w) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu %03x %02x\n", w.frame, w.reg, w.value);
    return text;
}

std::vector<renderwrite_t> writesof(const bytes& score, const setup& s) {
    const bytes bank = handbank();
    const bytes mus = musfile(score);
    renderoptions_t o{};
    o.driver.version = static_cast<opl_version_t>(s.driver);
    o.driver.opl3 = s.opl3;
    o.driver.musicsetting = s.musicsetting;
    o.rate = chip_rate;
    o.loops = s.loops;
    o.registers = true;
    std::string said;
    callctx_t cx = collectinto(&said);
    tonexlat_renderer* r;
    EXPECT_EQ(TONEXLAT_OK, render_open(&cx, mus.data(), mus.size(), bank.data(), bank.size(), &o, &r)) << said;
    if (!r) return {};
    std::vector<renderwrite_t> all;
    renderwrite_t w[100];
    std::size_t got;
    while ((got = render_registers(r, w, 100)) > 0) all.insert(all.end(), w, w + got);
    render_close(r);
    return all;
}

constexpr std::size_t startup_opl2 = 22 + 150 + 63 + 3 + 1;
constexpr std::size_t startup_opl3 = startup_opl2 + 1 + 22 + 150 + 63 + 1;

// What follows the start-up writes: every write, or those from `fromframe`
// on, or only those of the frequency registers (0xA0-0xB8).
std::string logof(const bytes& score, const setup& s, u64 fromframe = 0, bool frequencies = false) {
    const std::vector<renderwrite_t> all = writesof(score, s);
    std::string text;
    for (std::size_t i = s.opl3 ? startup_opl3 : startup_opl2; i < all.size(); i++) {
        const u16 reg = all[i].reg & 0xFF;
        if (all[i].frame < fromframe || (frequencies && (reg < 0xA0 || reg > 0xB8))) continue;
        text += line(all[i]);
    }
    return text;
}

// The start-up ranges as the engine writes them, each (first, last, value).
std::string ranges(std::initializer_list<std::initializer_list<unsigned>> list) {
    std::string text;
    for (const auto& r : list) {
        const unsigned* p = r.begin();
        for (unsigned reg = p[0]; reg <= p[1]; reg++) {
            char l[32];
            std::snprintf(l, sizeof l, "0 %03x %02x\n", reg, p[2]);
            text += l;
        }
    }
    return text;
}

TEST(OplDriver, StartUpWritesInOpl2AndOpl3) {
    const bytes empty = {0x60};
    std::string opl2, opl3;
    for (const renderwrite_t& w : writesof(empty, setup{late, false})) opl2 += line(w);
    for (const renderwrite_t& w : writesof(empty, setup{late, true})) opl3 += line(w);
    const std::string bank0 = ranges({{0x40, 0x55, 0x3F}, {0x60, 0xF5, 0}, {0x01, 0x3F, 0},
                                      {0x04, 0x04, 0x60}, {0x04, 0x04, 0x80}, {0x01, 0x01, 0x20}});
    EXPECT_EQ(bank0 + "0 008 40\n", opl2);
    EXPECT_EQ(bank0 + "0 105 01\n" + ranges({{0x140, 0x155, 0x3F}, {0x160, 0x1F5, 0}, {0x101, 0x13F, 0}}) +
                  "0 008 40\n0 105 01\n",
              opl3);
    EXPECT_EQ(startup_opl2, writesof(empty, setup{}).size());
    EXPECT_EQ(startup_opl3, writesof(empty, setup{late, true}).size());
}

// Program 0 loaded into voice 0 (chip channel 0: modulator 0x00, carrier
// 0x03): carrier first, its level silent, then the modulator, then 0xC0.
const char* const plain_load_voice0 =
    "0 043 bf\n0 023 31\n0 063 f2\n0 083 53\n0 0e3 01\n"
    "0 040 50\n0 020 21\n0 060 f1\n0 080 52\n0 0e0 00\n0 0c0 3a\n";

// The same into voice 1 (chip channel 1: 0x01 and 0x04) at `frame`.
std::string plainload1(const char* frame, u8 pan = 0x3A) {
    std::string t;
    const char* regs[] = {"044 bf", "024 31", "064 f2", "084 53", "0e4 01", "041 50",
                          "021 21", "061 f1", "081 52", "0e1 00"};
    for (const char* r : regs) t += std::string(frame) + " " + r + "\n";
    char c[32];
    std::snprintf(c, sizeof c, "%s 0c1 %02x\n", frame, pan);
    return t + c;
}

// Program 1's voices into voices 0 and 1: voice 1 of the instrument (FM,
// key scale 0x40 on the carrier) and voice 2 (FM, key scale 0xC0).
const char* const two_v1_into0 =
    "0 043 7f\n0 023 05\n0 063 f6\n0 083 0f\n0 0e3 08\n"
    "0 040 20\n0 020 01\n0 060 02\n0 080 03\n0 0e0 04\n0 0c0 30\n";
const char* const two_v2_into1 =
    "0 044 ff\n0 024 15\n0 064 16\n0 084 17\n0 0e4 18\n"
    "0 041 21\n0 021 11\n0 061 12\n0 081 13\n0 0e1 14\n0 0c1 32\n";
const char* const two_v2_into0 =
    "0 043 ff\n0 023 15\n0 063 16\n0 083 17\n0 0e3 18\n"
    "0 040 21\n0 020 11\n0 060 12\n0 080 13\n0 0e0 14\n0 0c0 32\n";
const char* const two_v1_into1 =
    "0 044 7f\n0 024 05\n0 064 f6\n0 084 0f\n0 0e4 08\n"
    "0 041 20\n0 021 01\n0 061 02\n0 081 03\n0 0e1 04\n0 0c1 30\n";

// Key 60 is index 64 + 32 * 60 = 1984: octave 4, entry 284 + 164 = 448,
// 0x2B1: 0x12B1. The second voice's note 72 with fine tune 0x90 (+8) is
// 2376: octave 5, entry 456, 0x2BB: 0x16BB. The carrier level at velocity
// 127 and channel volume 100: 63 - (127 * 2 * (114 + 1) >> 9) = 6.
const bytes program1_note = {0x40, 0x00, 0x01, 0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60};

struct row {
    const char* rule;
    setup s;
    bytes score;
    std::string want;
    u64 fromframe = 0;
    bool frequencies = false;
};

TEST(OplDriver, NotesOfOneOrTwoVoicesInEachVersion) {
    const std::string first_v2 =
        std::string(two_v2_into0) + "0 043 c6\n0 0a0 bb\n0 0b0 36\n" + two_v1_into1 + "0 044 46\n0 0a1 b1\n0 0b1 32\n" +
        "24858 0b0 16\n24858 0b1 12\n";
    const row rows[] = {
        // Play key 60 with the channel's first volume, 127; 70 ticks later
        // (frame 24858), release it: key off keeps the block and F-number.
        {"plain instrument", {}, {0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60},
         std::string(plain_load_voice0) + "0 043 86\n0 0a0 b1\n0 0b0 32\n24858 0b0 12\n"},
        {"two voices, late: voice 1 then voice 2", {}, program1_note,
         std::string(two_v1_into0) + "0 043 46\n0 0a0 b1\n0 0b0 32\n" + two_v2_into1 +
             "0 044 c6\n0 0a1 bb\n0 0b1 36\n24858 0b0 12\n24858 0b1 16\n"},
        {"two voices, second: voice 2 first", {second}, program1_note, first_v2},
        {"two voices, first in OPL3: voice 2 first", {first, true}, program1_note, first_v2},
        {"two voices, first in OPL2: voice 1 twice, no fine tune", {first}, program1_note,
         std::string(two_v1_into0) + "0 043 46\n0 0a0 b1\n0 0b0 32\n" + two_v1_into1 +
             "0 044 46\n0 0a1 b1\n0 0b1 32\n24858 0b0 12\n24858 0b1 12\n"},
        // Eight voices on channel 0, then program 1 on channel 1 at frame
        // 355 takes the last free voice (8: modulator 0x12, carrier 0x15)
        // for its first voice, and its second is dropped.
        {"two voices, late, one voice free",
         {},
         {0x41, 0x00, 0x01, 0x10, 0x3D, 0x10, 0x3E, 0x10, 0x3F, 0x10, 0x40, 0x10, 0x41, 0x10, 0x42, 0x10, 0x43,
          0x90, 0x44, 0x01, 0x11, 0x3C, 0x60},
         "355 055 7f\n355 035 05\n355 075 f6\n355 095 0f\n355 0f5 08\n355 052 20\n355 032 01\n355 072 02\n"
         "355 092 03\n355 0f2 04\n355 0c8 30\n355 055 46\n355 0a8 b1\n355 0b8 32\n",
         1},
    };
    for (const row& r : rows) EXPECT_EQ(r.want, logof(r.score, r.s, r.fromframe, r.frequencies)) << r.rule;
}

TEST(OplDriver, PitchOfFixedNotesPercussionOffsetsAndBend) {
    const row rows[] = {
        // Program 4 plays its note 40 for any key: 64 + 1280 = 1344, octave
        // 2, entry 576, 0x365: 0xB65.
        {"fixed pitch",
         {},
         {0x40, 0x00, 0x04, 0x10, 0x3C, 0x60},
         "0 043 3f\n0 023 33\n0 063 f0\n0 083 50\n0 0e3 00\n0 040 12\n0 020 23\n0 060 f0\n0 080 50\n0 0e0 00\n"
         "0 0c0 34\n0 043 06\n0 0a0 65\n0 0b0 2b\n"},
        // Keys 34 and 82 play nothing. Key 35 plays instrument 128 at note
        // 60 - 12 = 48 (1600: octave 3, entry 448: 0xEB1); key 81 plays
        // instrument 174's fixed note 50 (1664: octave 3, entry 512, 0x306:
        // 0xF06). Releasing 82 finds no voice.
        {"percussion in and out of 35-81",
         {},
         {0x1F, 0x22, 0x1F, 0x23, 0x1F, 0x51, 0x9F, 0x52, 0x01, 0x0F, 0x23, 0x0F, 0x52, 0x60},
         "0 043 3f\n0 023 35\n0 063 f2\n0 083 52\n0 0e3 01\n0 040 13\n0 020 25\n0 060 f2\n0 080 52\n0 0e0 01\n"
         "0 0c0 36\n0 043 06\n0 0a0 b1\n0 0b0 2e\n"
         "0 044 3f\n0 024 36\n0 064 f3\n0 084 53\n0 0e4 02\n0 041 14\n0 021 26\n0 061 f3\n0 081 53\n0 0e1 02\n"
         "0 0c1 38\n0 044 06\n0 0a1 06\n0 0b1 2f\n"
         "355 0b0 0e\n"},
        // Program 6 (offset -70) puts key 60 at -10, wrapped to 2: 128, the
        // table's 0x183. Program 7 (+50) puts it at 110, wrapped to 86:
        // 2816, octave 6, entry 512: 0x1B06.
        {"octave wrap",
         {},
         {0x40, 0x00, 0x06, 0x10, 0x3C, 0x41, 0x00, 0x07, 0x11, 0x3C, 0x60},
         "0 0a0 83\n0 0b0 21\n0 0a1 06\n0 0b1 3b\n",
         0,
         true},
        // Key 19 is 672 (octave 1, entry 288: 0x604); bends -6, -5, -4 (wheel
        // 116, 118, 120) make 666 (0x3FE), 667 (the last entry, 0x36C) and
        // 668 (octave 1 again, entry 284: 0x601).
        {"the last table entry",
         {},
         {0x90, 0x13, 0x01, 0xA0, 0x74, 0x01, 0xA0, 0x76, 0x01, 0x20, 0x78, 0x60},
         "0 0a0 04\n0 0b0 26\n355 0a0 fe\n355 0b0 23\n710 0a0 6c\n710 0b0 23\n1065 0a0 01\n1065 0b0 26\n",
         0,
         true},
        // Wheel 129 is bend 0, as before: no write. Wheel 160 is +16: 2000,
        // octave 4, entry 464, 0x2C5. Wheel 161 is +16 again (its low bit
        // does not count). Wheel 0 is -64: 1920, entry 384, 0x266.
        {"bend",
         {},
         {0x90, 0x3C, 0x01, 0xA0, 0x81, 0x01, 0xA0, 0xA0, 0x01, 0xA0, 0xA1, 0x01, 0x20, 0x00, 0x60},
         "710 0a0 c5\n710 0b0 32\n1420 0a0 66\n1420 0b0 32\n",
         1},
    };
    for (const row& r : rows) EXPECT_EQ(r.want, logof(r.score, r.s, r.fromframe, r.frequencies)) << r.rule;
}

TEST(OplDriver, VolumePanNotesOffAndLoops) {
    const std::string pan_note = plainload1("1420", 0x2A) + "1420 044 86\n1420 0a1 06\n1420 0b1 33\n";
    const bytes panscore = {0x90, 0x3C, 0x01, 0xC0, 0x04, 0x64, 0x01, 0xC0, 0x04, 0x7F, 0x01,
                            0xC0, 0x04, 0x28, 0x01, 0x10, 0x3E, 0x40, 0x04, 0x40, 0x60};
    const row rows[] = {
        // Channel 0 plays the additive program 5, channel 1 program 0 with
        // volume byte 0xC0 (velocity 64: carrier 63 - (89 * 230 >> 9) = 24).
        // Volume 20 on both at frame 355 (m = 2 * (30 + 1) = 62): the carrier
        // goes to 48, and the additive modulator to max(16, 48); the FM one
        // stays. Volume 20 again changes nothing.
        {"volume controller, additive and FM",
         {},
         {0x40, 0x00, 0x05, 0x10, 0x3C, 0x91, 0xBE, 0xC0, 0x01, 0x40, 0x03, 0x14, 0xC1, 0x03, 0x14, 0x01, 0x40,
          0x03, 0x14, 0x60},
         "0 043 bf\n0 023 34\n0 063 f1\n0 083 51\n0 0e3 00\n0 040 7f\n0 020 24\n0 060 f1\n0 080 51\n0 0e0 00\n"
         "0 0c0 31\n0 043 86\n0 040 50\n0 0a0 b1\n0 0b0 32\n" +
             plainload1("0") + "0 044 98\n0 0a1 06\n0 0b1 33\n355 043 b0\n355 040 70\n355 044 b5\n"},
        // Setting 8 is music volume 64, which caps the channel's 100: the
        // carrier is 63 - (127 * 180 >> 9) = 19; volume 100 stays at 64, and
        // volume 30 (m = 96) gives 40.
        {"music volume 8",
         {late, false, 8},
         {0x90, 0x3C, 0x01, 0xC0, 0x03, 0x64, 0x01, 0x40, 0x03, 0x1E, 0x60},
         std::string(plain_load_voice0) + "0 043 93\n0 0a0 b1\n0 0b0 32\n710 043 a8\n"},
        // Pan 100 sends channel 0 to the chip's first output, 127 changes
        // nothing, 40 to the second; a new note loads with the channel's pan;
        // pan 64 rewrites both voices, by voice number.
        {"pan in OPL3", {late, true}, panscore,
         "355 0c0 1a\n1065 0c0 2a\n" + pan_note + "1420 0c0 3a\n1420 0c1 3a\n", 1},
        {"pan in OPL2", {}, panscore, plainload1("1420") + "1420 044 86\n1420 0a1 06\n1420 0b1 33\n", 1},
        // The tenth voice in OPL3 is the second bank's channel 0. Key 69:
        // 2272, octave 5, entry 352, 0x244.
        {"OPL3's second bank",
         {late, true},
         {0x10, 0x3C, 0x10, 0x3D, 0x10, 0x3E, 0x10, 0x3F, 0x10, 0x40, 0x10, 0x41, 0x10, 0x42, 0x10, 0x43, 0x90, 0x44,
          0x01, 0x10, 0x45, 0x60},
         "355 143 bf\n355 123 31\n355 163 f2\n355 183 53\n355 1e3 01\n355 140 50\n355 120 21\n355 160 f1\n"
         "355 180 52\n355 1e0 00\n355 1c0 3a\n355 143 86\n355 1a0 44\n355 1b0 36\n",
         1},
        // Channel 0's voices 0 and 2 are released in list order; channel 1's
        // all sounds off does nothing. Key 64: 2112, entry 576: 0x1365.
        {"all notes off",
         {},
         {0x10, 0x3C, 0x11, 0x3E, 0x90, 0x40, 0x01, 0x30, 0x0B, 0x31, 0x0A, 0x60},
         "355 0b0 12\n355 0b2 13\n",
         1},
        // The second pass starts at the score end, tick 3 (frame 1065), with
        // the channels set up again: volume 100, so the carrier is 6 again.
        // Its note takes voice 1: the released voice 0 went to the end of
        // the free list.
        {"loops",
         {late, false, 15, 2},
         {0x90, 0x3C, 0x01, 0xC0, 0x03, 0x14, 0x01, 0x80, 0x3C, 0x01, 0x60},
         "355 043 b0\n710 0b0 12\n" + plainload1("1065") + "1065 044 86\n1065 0a1 b1\n1065 0b1 32\n1420 044 b0\n" +
             "1775 0b1 12\n",
         1},
    };
    for (const row& r : rows) EXPECT_EQ(r.want, logof(r.score, r.s, r.fromframe, r.frequencies)) << r.rule;
}

// Nine notes at tick 0, one on each channel of `channels` with keys 60 up,
// after the programs `programs` (channel, program); then `last` at tick 1.
bytes fullthen(const std::vector<u8>& channels, const std::vector<std::pair<u8, u8>>& programs,
               const bytes& last) {
    bytes score;
    for (const auto& p : programs) score.insert(score.end(), {static_cast<u8>(0x40 | p.first), 0x00, p.second});
    for (std::size_t i = 0; i < channels.size(); i++)
        score.insert(score.end(), {static_cast<u8>(0x10 | channels[i]), static_cast<u8>(60 + i)});
    score[score.size() - 2] |= 0x80;
    score.push_back(0x01);
    score.insert(score.end(), last.begin(), last.end());
    score.push_back(0x60);
    return score;
}

TEST(OplDriver, StealingRulesOfEachVersionWithAFullList) {
    // Channels 3, 7, 2, 7, 1, 0, 5, 4, 6 on voices 0-8, then key 70 on
    // channel 0 (2304: octave 5, entry 384, 0x266: 0x1666). The stolen
    // voice is keyed off and plays the note; it holds program 0 and the same
    // carrier level, so nothing is loaded.
    const bytes sevens = fullthen({3, 7, 2, 7, 1, 0, 5, 4, 6}, {}, {0x10, 0x46});
    // Channel 5; channel 3 with program 1 (voice 1, then the second voice
    // 2); channels 4, 2, 1, 0, 1, 2. Rule L moves to the second voice, then
    // to channel 4 (not below the candidate's 3), and no later entry reaches 4.
    const bytes withsecond = fullthen({5, 3, 4, 2, 1, 0, 1, 2}, {{3, 1}}, {0x16, 0x46});
    // Rule S: channels 2, 1, 3, 4, 5, 6, 7, 8, 9 with priorities 12, 5, 12,
    // 5, 5, 12, 2, 12, 12; entries 6-8 are the three newest.
    const std::vector<u8> schannels = {2, 1, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<std::pair<u8, u8>> sprograms = {{1, 2}, {4, 2}, {5, 2}, {7, 3}};
    const std::string load0into3 =
        "355 04b bf\n355 02b 31\n355 06b f2\n355 08b 53\n355 0eb 01\n355 048 50\n355 028 21\n355 068 f1\n"
        "355 088 52\n355 0e8 00\n355 0c3 3a\n355 04b 86\n355 0a3 66\n355 0b3 36\n";
    const std::string load0into6 =
        "355 053 bf\n355 033 31\n355 073 f2\n355 093 53\n355 0f3 01\n355 050 50\n355 030 21\n355 070 f1\n"
        "355 090 52\n355 0f0 00\n355 0c6 3a\n355 053 86\n355 0a6 66\n355 0b6 36\n";
    const row rows[] = {
        // Late: the last of the highest channel, entry 3 (key 63: 2080,
        // entry 544, 0x334: 0x1334).
        {"L: the last of the highest channel", {}, sevens, "355 0b3 13\n355 0a3 66\n355 0b3 36\n", 1},
        // A bend of channel 7 moves its two voices to the end in their order:
        // voice 3 is still the last of them.
        {"L: after a bend, the same", {}, fullthen({3, 7, 2, 7, 1, 0, 5, 4, 6}, {}, {0x27, 0x80, 0x10, 0x46}),
         "355 0b3 13\n355 0a3 66\n355 0b3 36\n", 1},
        // Key 62 (2048, entry 512, 0x306: 0x1306) on voice 3; the new note
        // is on channel 6, which does not count.
        {"L: a second voice takes the candidate's place", {}, withsecond, "355 0b3 13\n355 0a3 66\n355 0b3 36\n",
         1},
        // First: the first of the highest channel, entry 1 (key 61: 2016,
        // entry 480, 0x2DA: 0x12DA).
        {"F: the first of the highest channel", {first}, sevens, "355 0b1 12\n355 0a1 66\n355 0b1 36\n", 1},
        // Second, key 70 on channel 2: of entries 0-5 on channels from 2 up,
        // the first of priority 5, entry 3 (channel 1's entry 1 is below);
        // program 0 is loaded over program 2.
        {"S: the first of the lowest priority", {second}, fullthen(schannels, sprograms, {0x12, 0x46}),
         "355 0b3 13\n" + load0into3, 1},
        // A bend of channel 4 that changes no frequency moves entry 3 to the
        // end: entry 6 (priority 2; key 66: 2176, entry 640, 0x3CF) is now
        // among the entries that may be taken.
        {"S: a bend moves voices to the end", {second},
         fullthen(schannels, sprograms, {0x24, 0x80, 0x12, 0x46}), "355 0b6 13\n" + load0into6, 1},
        // On channel 10 no entry qualifies: entry 0.
        {"S: entry 0 when none qualifies", {second}, fullthen(schannels, sprograms, {0x1A, 0x46}),
         "355 0b0 12\n355 0a0 66\n355 0b0 36\n", 1},
    };
    for (const row& r : rows) EXPECT_EQ(r.want, logof(r.score, r.s, r.fromframe, r.frequencies)) << r.rule;
}

TEST(OplDriver, ReleasingASecondVoiceLastInTheListEmptiesTheLists) {
    // Second version: program 1 on channel 1 takes voices 0 (its second
    // voice) and 1; keys 61-67 on channel 0 fill voices 2-8. At frame 355
    // key 68 steals voice 1 (priority 0: key off 0x12) and loads program 0
    // (key 68: 2240, octave 5, entry 320, 0x223). A bend of channel 1 moves
    // voice 0 to the end; releasing it at frame 1065 (key off 0x16) finds
    // no entry after it: the lists are emptied with no more key offs, and
    // later notes get no voice.
    const bytes score = {0x41, 0x00, 0x01, 0x11, 0x3C, 0x10, 0x3D, 0x10, 0x3E, 0x10, 0x3F, 0x10, 0x40,
                         0x10, 0x41, 0x10, 0x42, 0x90, 0x43, 0x01, 0x90, 0x44, 0x01, 0xA1, 0x80, 0x01,
                         0x01, 0x3C, 0x12, 0x46, 0x00, 0x3D, 0x60};
    EXPECT_EQ("355 0b1 12\n" + plainload1("355") + "355 044 86\n355 0a1 23\n355 0b1 36\n1065 0b0 16\n",
              logof(score, setup{second}, 1));
}

// What the driver tells the checker: each fate with its channel, in order.
std::string fatesof(const bytes& score, version driver) {
    const bytes bankbytes = handbank();
    genmidi_t bank;
    EXPECT_TRUE(genmidi_read(discard(), bankbytes.data(), bankbytes.size(), &bank));
    const opl_options_t o{static_cast<opl_version_t>(driver), false, 15};
    opldriver_t d;
    opl_start(&d, &bank, &o, [](void*, u16, u8) {}, nullptr);
    std::string told;
    opl_watch(&d, [](void* opaque, oplfate_t fate, int channel) {
        static const char* const names[] = {"cut", "unvoiced", "lists lost"};
        *static_cast<std::string*>(opaque) += std::string(names[fate]) + " " + std::to_string(channel) + "\n";
    }, &told);
    const bytes mus = musfile(score);
    musreader_t r;
    EXPECT_TRUE(musread_open(&r, mus.data(), mus.size()));
    musread_event_t ev;
    while (musread_next(&r, &ev) == 1) opl_event(&d, &ev);
    return told;
}

TEST(OplDriver, TellsWhichNotesAreCutShortOrNeverSound) {
    // The score of the lists emptied: voice 1 of channel 1's note is taken
    // (its other voice still sounds: it is cut once), the lists go, and
    // channel 2's note finds no voice.
    const bytes emptied = {0x41, 0x00, 0x01, 0x11, 0x3C, 0x10, 0x3D, 0x10, 0x3E, 0x10, 0x3F, 0x10, 0x40,
                           0x10, 0x41, 0x10, 0x42, 0x90, 0x43, 0x01, 0x90, 0x44, 0x01, 0xA1, 0x80, 0x01,
                           0x01, 0x3C, 0x12, 0x46, 0x00, 0x3D, 0x60};
    EXPECT_EQ("cut 1\nlists lost -1\nunvoiced 2\n", fatesof(emptied, second));
    // Late: the same notes, but its stealing takes channel 1's second voice
    // (the candidate whatever its channel): cut once; releasing keeps the lists.
    EXPECT_EQ("cut 1\n", fatesof(emptied, late));
    // Both voices of a two-voice note taken: one cut. Program 1 on channel
    // 9 (in OPL2, the first version plays its first voice twice), then nine
    // notes on channels 0-8: the last two take its voices in turn (rule F:
    // the highest channel).
    const bytes both = {0x49, 0x00, 0x01, 0x19, 0x3C, 0x10, 0x3D, 0x11, 0x3E, 0x12, 0x3F, 0x13, 0x40,
                        0x14, 0x41, 0x15, 0x42, 0x16, 0x43, 0x17, 0x44, 0x18, 0x45, 0x60};
    EXPECT_EQ("cut 9\n", fatesof(both, first));
}

}  // namespace
