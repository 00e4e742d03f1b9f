// The MUS structure check must pass what tonexlat may write and name the
// first fault, with its offset, of every file it must not write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midibytes.h"
#include "muscheck.h"

// A file with a consistent header around `score`.
static bytes musfile(const bytes& score, const std::vector<u16>& instruments = {}, u16 primary = 0) {
    auto le = [](u16 v) { return bytes{static_cast<u8>(v & 0xFF), static_cast<u8>(v >> 8)}; };
    bytes out = {'M', 'U', 'S', 0x1A};
    for (u16 v : {static_cast<u16>(score.size()), static_cast<u16>(16 + 2 * instruments.size()), primary,
                  u16{0}, static_cast<u16>(instruments.size()), u16{0}}) {
        bytes b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    for (u16 i : instruments) {
        bytes b = le(i);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), score.begin(), score.end());
    return out;
}

static bytes patched(bytes file, std::size_t offset, u8 value) {
    file[offset] = value;
    return file;
}

static std::string check(const bytes& file) { return muscheck(file.data(), file.size()); }

TEST(MusCheck, AcceptsWellFormedFiles) {
    EXPECT_EQ("", check(musfile({0x60})));

    // Every event kind with its widest data, channels 0 and 3 playing notes
    // (percussion does not count), and the longest delay a score can hold.
    const bytes every = {
        0x40, 0, 5,               // instrument on channel 0
        0x90, 0xBC, 0x7F, 0x05,   // play note with volume, delay 5
        0x13, 0x3C,               // play note without volume on channel 3
        0x1F, 0xA3, 0x40,         // percussion note
        0x03, 0x3C,               // release note
        0x20, 0xFF,               // pitch wheel at its top
        0x30, 10, 0x31, 14,       // system events, lowest and highest
        0x44, 9, 0x7F,            // highest controller
        0xC0, 1, 0x7F,            // change controller with a delay ...
        0x8F, 0xFF, 0xFF, 0xFF, 0x7F,  // ... of 2^32 - 1 ticks
        0x60};
    EXPECT_EQ("", check(musfile(every, {5, 135}, 2)));
}

TEST(MusCheck, NamesTheFirstHeaderFault) {
    const bytes good = musfile({0x10, 0xBC, 0x64, 0x00, 0x3C, 0x60}, {30, 135}, 1);
    ASSERT_EQ("", check(good));
    bytes shortened(good.begin(), good.begin() + 18);

    struct broken {
        const char* name;
        bytes file;
        std::string fault;
    };
    const std::vector<broken> cases = {
        {"shorter than a header", bytes(good.begin(), good.begin() + 10),
         "file of 10 bytes is shorter than the header at offset 0"},
        {"magic", patched(good, 3, 0x1B), "magic byte 0x1B, expected 0x1A at offset 3"},
        {"score start", patched(good, 6, 16), "score start 16, expected 20 for 2 instruments at offset 6"},
        {"secondary channels", patched(good, 10, 1), "secondary channel count 1, expected 0 at offset 10"},
        {"reserved", patched(good, 15, 1), "reserved field 256, expected 0 at offset 14"},
        {"inside the instrument table", shortened,
         "file ends inside the table of 2 instruments at offset 18"},
        {"score length too big", patched(good, 4, 7),
         "score length 7, but 6 bytes follow the instrument table at offset 4"},
        {"score length too small", patched(good, 4, 5),
         "score length 5, but 6 bytes follow the instrument table at offset 4"},
        {"instruments descending", musfile({0x60}, {135, 30}),
         "instrument 30 does not follow 135 in ascending order at offset 18"},
        {"instrument twice", musfile({0x60}, {5, 30, 30}),
         "instrument 30 does not follow 30 in ascending order at offset 20"},
        {"primary channel count", patched(good, 8, 2),
         "primary channel count 2, but 1 channels of 0 to 14 play notes at offset 8"},
    };
    for (const broken& c : cases) EXPECT_EQ(c.fault, check(c.file)) << c.name;
}

TEST(MusCheck, NamesTheFirstScoreFault) {
    // The score starts at offset 16 in every case: no instruments.
    struct broken {
        const char* name;
        bytes score;
        std::string fault;
    };
    const std::vector<broken> cases = {
        {"event type 5", {0x50, 0x00, 0x60}, "event type 5 at offset 16"},
        {"event type 7", {0x10, 0x3C, 0x70, 0x60}, "event type 7 at offset 18"},
        {"note number", {0x00, 0x80, 0x60}, "note byte 0x80 above 127 at offset 17"},
        {"volume", {0x10, 0xBC, 0x80, 0x60}, "volume byte 0x80 above 127 at offset 18"},
        {"controller number", {0x40, 10, 0, 0x60}, "controller number 10 at offset 17"},
        {"controller value", {0x40, 3, 0x80, 0x60}, "controller value byte 0x80 above 127 at offset 18"},
        {"system event below", {0x30, 9, 0x60}, "system event number 9 at offset 17"},
        {"system event above", {0x30, 15, 0x60}, "system event number 15 at offset 17"},
        {"data bytes missing", {0x00, 0x3C, 0x40, 3}, "event runs past the end of the score at offset 18"},
        {"volume byte missing", {0x10, 0xBC}, "event runs past the end of the score at offset 16"},
        {"delay with a zero digit", {0x90, 0x3C, 0x80, 0x05, 0x00, 0x3C, 0x60},
         "delay with a leading zero digit at offset 18"},
        {"delay of six bytes", {0x90, 0x3C, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x60},
         "delay longer than 5 bytes at offset 18"},
        {"delay past 32 bits", {0x90, 0x3C, 0x90, 0x80, 0x80, 0x80, 0x00, 0x60},
         "delay does not fit 32 bits at offset 18"},
        {"delay of no ticks", {0x90, 0x3C, 0x00, 0x00, 0x3C, 0x60}, "delay of 0 ticks at offset 18"},
        {"delay cut off", {0x90, 0x3C, 0x81}, "delay runs past the end of the score at offset 18"},
        {"no delay after the flag", {0x90, 0x3C}, "score ends where a delay should follow at offset 18"},
        {"no score end", {0x10, 0x3C, 0x00, 0x3C}, "score has no score end at offset 20"},
        {"0x60 only as a note number", {0x10, 0x3C, 0x00, 0x60}, "score has no score end at offset 20"},
        {"empty score", {}, "score has no score end at offset 16"},
        {"score end with a delay flag", {0x10, 0x3C, 0xE0, 0x05}, "score end written as 0xE0, not 0x60 at offset 18"},
        {"score end with a channel", {0x61}, "score end written as 0x61, not 0x60 at offset 16"},
        {"two score ends", {0x60, 0x60}, "score end is not the last byte of the score at offset 16"},
        {"events after the score end", {0x60, 0x00, 0x3C}, "score end is not the last byte of the score at offset 16"},
    };
    for (const broken& c : cases) EXPECT_EQ(c.fault, check(musfile(c.score))) << c.name;
}

TEST(MusCheck, CountsEachMelodicChannelWithAPlayNoteOnce) {
    // Notes on channels 0 (twice) and 2; channel 1 has only a controller,
    // channel 3 only a release, channel 15 is percussion.
    const bytes score = {0x10, 0xBC, 0x64, 0x10, 0x3C, 0x12, 0x3C, 0x41, 3, 100,
                         0x03, 0x3C, 0x1F, 0xA3, 0x64, 0x60};
    EXPECT_EQ("", check(musfile(score, {135}, 2)));
    EXPECT_EQ("primary channel count 3, but 2 channels of 0 to 14 play notes at offset 8",
              check(musfile(score, {135}, 3)));
    EXPECT_EQ("primary channel count 1, but 0 channels of 0 to 14 play notes at offset 8",
              check(musfile({0x1F, 0xA3, 0x64, 0x60}, {135}, 1)));
}
