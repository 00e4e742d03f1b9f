#include "musout/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages.h"
#include "midibytes.h"
#include "muscheck.h"
#include "midiin/parsemidi.h"


struct converted {
    int ok;
    bytes mus;
    std::string err;
};

static converted convertsong(const midi_t* m) {
    std::string err;
    callctx_t cx = collectinto(&err);
    u8* out;
    std::size_t len;
    int ok = convert_midi_mem(&cx, m, &out, &len);
    converted c{ok, bytes(out, out + len), err};
    std::free(out);
    if (ok) {
        EXPECT_EQ("", muscheck(c.mus.data(), c.mus.size()));
    }
    return c;
}

static converted convertfile(const bytes& file) {
    midi_t* m = parsemidi(discard(), file.data(), file.size());
    EXPECT_NE(nullptr, m) << "fixture does not parse";
    if (!m) return {0, {}, ""};
    converted c = convertsong(m);
    freemidi(m);
    return c;
}

// A format-0 file whose one track holds `body` and then the end of track.
static bytes tune(const bytes& body, u16 division = 96) {
    return smf(0, division, {cat({body, endoftrack()})});
}

static u16 field(const bytes& mus, std::size_t offset) {
    return static_cast<u16>(mus.at(offset) | mus.at(offset + 1) << 8);
}

static bytes scoreof(const bytes& mus) { return bytes(mus.begin() + field(mus, 6), mus.end()); }

static std::vector<u16> instrumentsof(const bytes& mus) {
    std::vector<u16> out;
    for (u16 i = 0; i < field(mus, 12); i++) out.push_back(field(mus, 16 + 2 * i));
    return out;
}

TEST(ConvertMidi, EndOfTrackAloneGivesTheSmallestFile) {
    converted c = convertfile(tune({}));
    ASSERT_EQ(1, c.ok);
    EXPECT_EQ("", c.err);
    EXPECT_EQ((bytes{0x4D, 0x55, 0x53, 0x1A, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x60}),
              c.mus);
}

TEST(ConvertMidi, ConvertMidiWritesTheFileToTheStreamAndNothingOnFailure) {
    bytes good = tune(ev(0, {0xC0, 0x05}));
    bytes bad = smf(2, 96, {endoftrack()});
    for (const bytes* file : {&good, &bad}) {
        midi_t* m = parsemidi(discard(), file->data(), file->size());
        ASSERT_NE(nullptr, m);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(nullptr, f);
        int ok = convert_midi(discard(), m, f);
        std::rewind(f);
        bytes written;
        for (int ch; (ch = std::fgetc(f)) != EOF;) written.push_back(static_cast<u8>(ch));
        std::fclose(f);
        EXPECT_EQ(file == &good, ok == 1);
        EXPECT_EQ(file == &good ? convertsong(m).mus : bytes{}, written);
        freemidi(m);
    }
}

TEST(ConvertMidi, RefusesWhatItCannotRenderBeforeAnyRemark) {
    struct {
        const char* what;
        bytes file;
        const char* err;
    } cases[] = {
        {"format 1", smf(1, 96, {endoftrack()}), "convert_midi: can't render mode 1\n"},
        {"format 2", smf(2, 96, {endoftrack()}), "convert_midi: can't render mode 2\n"},
        {"0 ticks per quarter", tune(ev(0, {0xC0, 1}), 0), "convert_midi: time division of 0 ticks\n"},
        // The unknown frame rate's remark must not come first.
        {"0 ticks per frame", tune(ev(0, {0xC0, 1}), 0x9C00), "convert_midi: time division of 0 ticks\n"},
    };
    for (const auto& c : cases) {
        converted r = convertfile(c.file);
        EXPECT_EQ(0, r.ok) << c.what;
        EXPECT_EQ(c.err, r.err) << c.what;
        EXPECT_TRUE(r.mus.empty()) << c.what;
    }
    event_t eot{0, event_meta, 15, meta_endoftrack, 0, 0, nullptr};
    track_t t{1, &eot};
    midi_t odd{1, &t, 5, 0, 96};
    converted r = convertsong(&odd);
    EXPECT_EQ(0, r.ok);
    EXPECT_EQ("convert_midi: bad midi mode 5\n", r.err);
}

struct translation {
    const char* what;
    bytes body;         // events before the end of track
    bytes score;        // expected score, without the final 0x60
    const char* err;
    std::vector<u16> instruments;
    u16 primary;
};

TEST(ConvertMidi, TranslatesEachKindOfEvent) {
    const translation cases[] = {
        {"note off, velocity 0", ev(0, {0x80, 60, 0}), {0x00, 60}, "", {}, 0},
        {"note off, velocity 64", ev(0, {0x80, 60, 64}), {0x00, 60}, "non-zero noteoff velocity lost\n", {}, 0},
        {"note on, velocity 0", ev(0, {0x90, 60, 0}), {0x00, 60}, "", {}, 0},
        {"note on, volume cached", cat({ev(0, {0x93, 60, 100}), ev(0, {0x93, 62, 100}), ev(0, {0x93, 64, 90})}),
         {0x10, 0x80 | 60, 100, 0x10, 62, 0x10, 0x80 | 64, 90}, "", {}, 1},
        {"percussion note", ev(0, {0x99, 35, 100}), {0x1F, 0x80 | 35, 100}, "", {135}, 0},
        {"percussion release adds nothing", ev(0, {0x99, 35, 0}), {0x0F, 35}, "", {}, 0},
        {"note aftertouch", ev(0, {0xA0, 60, 10}), {}, "note aftertouch event lost\n", {}, 0},
        {"program change", ev(0, {0xC0, 5}), {0x40, 0, 5}, "", {5}, 0},
        {"percussion program change", ev(0, {0xC9, 5}), {0x4F, 0, 5},
         "Unexpected program change on percussion channel\n", {}, 0},
        {"channel aftertouch", ev(0, {0xD0, 10}), {}, "channel aftertouch event lost\n", {}, 0},
        {"pitch bend centre", ev(0, {0xE0, 0, 64}), {0x20, 128}, "", {}, 0},
        {"pitch bend top", ev(0, {0xE0, 127, 127}), {0x20, 255}, "", {}, 0},
        {"pitch bend bottom", ev(0, {0xE0, 0, 0}), {0x20, 0}, "", {}, 0},
        {"tempo of 4 bytes", meta(0, 0x51, {0, 1, 2, 3}), {}, "abnormal tempo event of length 4 (not 3)\n", {}, 0},
        {"sequencer specific", meta(0, 0x7F, {0x41}), {}, "meta sequencer event not understood\n", {}, 0},
        {"track name", meta(0, 0x03, {'x'}), {}, "unneeded meta event stripped\n", {}, 0},
        {"sysex", {0x00, 0xF0, 0x01, 0xF7}, {}, "sysex event lost\n", {}, 0},
        {"escape sysex", {0x00, 0xF7, 0x00}, {}, "sysex event lost\n", {}, 0},
        {"a dropped event keeps its channel's number",
         cat({ev(0, {0x93, 60, 100}), ev(0, {0xA3, 60, 10}), ev(0, {0x95, 62, 100})}),
         {0x10, 0x80 | 60, 100, 0x11, 0x80 | 62, 100}, "note aftertouch event lost\n", {}, 2},
        {"same instrument twice in a row", cat({ev(0, {0xC0, 30}), ev(0, {0xC0, 30})}),
         {0x40, 0, 30, 0x40, 0, 30}, "", {30}, 0},
        {"instruments sorted, once each",
         cat({ev(0, {0xC0, 30}), ev(0, {0x99, 35, 9}), ev(0, {0xC0, 30}), ev(0, {0xC1, 5})}),
         {0x40, 0, 30, 0x1F, 0x80 | 35, 9, 0x40, 0, 30, 0x41, 0, 5}, "", {5, 30, 135}, 0},
    };
    for (const auto& c : cases) {
        converted r = convertfile(tune(c.body));
        ASSERT_EQ(1, r.ok) << c.what << ": " << r.err;
        EXPECT_EQ(c.err, r.err) << c.what;
        EXPECT_EQ(cat({c.score, {0x60}}), scoreof(r.mus)) << c.what;
        EXPECT_EQ(c.instruments, instrumentsof(r.mus)) << c.what;
        EXPECT_EQ(16 + 2 * c.instruments.size(), field(r.mus, 6)) << c.what;
        EXPECT_EQ(scoreof(r.mus).size(), field(r.mus, 4)) << c.what;
        EXPECT_EQ(c.primary, field(r.mus, 8)) << c.what;
        EXPECT_EQ(0, field(r.mus, 10)) << c.what;
        EXPECT_EQ(0, field(r.mus, 14)) << c.what;
    }
}

TEST(ConvertMidi, TranslatesTheControllerTable) {
    struct {
        u8 midi;
        bytes mus;
    } cases[] = {
        {1, {0x40, 2, 99}},  {7, {0x40, 3, 99}},  {10, {0x40, 4, 99}}, {11, {0x40, 5, 99}},
        {32, {0x40, 1, 99}}, {64, {0x40, 8, 99}}, {67, {0x40, 9, 99}}, {91, {0x40, 6, 99}},
        {93, {0x40, 7, 99}}, {120, {0x30, 10}},   {121, {0x30, 14}},   {123, {0x30, 11}},
        {126, {0x30, 12}},   {127, {0x30, 13}},   {0, {}},             {122, {}},
        {124, {}},           {125, {}},           {2, {}},
    };
    for (const auto& c : cases) {
        converted r = convertfile(tune(ev(0, {0xB0, c.midi, 99})));
        ASSERT_EQ(1, r.ok) << int{c.midi};
        EXPECT_EQ(cat({c.mus, {0x60}}), scoreof(r.mus)) << int{c.midi};
        std::string err = c.midi == 32 ? "bank select messages are not well understood\n"
                          : c.mus.empty()
                              ? "don't know how to translate controller event " + std::to_string(c.midi) + "\n"
                              : "";
        EXPECT_EQ(err, r.err) << int{c.midi};
    }
}

TEST(ConvertMidi, ChannelsAreNumberedInOrderOfFirstTranslatedUse) {
    // MIDI 4, 2, 4 give MUS 0, 1, 0; a channel whose first event is dropped
    // does not keep a number; a tempo event (MIDI channel 15) takes none.
    bytes body = cat({ev(0, {0xA5, 1, 1}), meta(0, 0x51, {0x07, 0xA1, 0x20}), ev(0, {0x94, 60, 1}),
                      ev(0, {0x92, 60, 1}), ev(0, {0x84, 60, 0}), ev(0, {0xB5, 7, 1}),
                      ev(0, {0xBF, 7, 2})});
    converted r = convertfile(tune(body));
    ASSERT_EQ(1, r.ok);
    EXPECT_EQ((bytes{0x10, 0x80 | 60, 1, 0x11, 0x80 | 60, 1, 0x00, 60, 0x42, 3, 1, 0x43, 3, 2, 0x60}),
              scoreof(r.mus));
    EXPECT_EQ(2, field(r.mus, 8));
}

TEST(ConvertMidi, SixteenChannelsFillMusChannels0To14AndPercussionKeeps15) {
    bytes body;
    for (u8 ch = 0; ch < 16; ch++) body = cat({body, ev(0, {static_cast<u8>(0x90 | (15 - ch)), 60, 50})});
    converted r = convertfile(tune(body));
    ASSERT_EQ(1, r.ok);
    bytes score = scoreof(r.mus);
    ASSERT_EQ(16u * 3 + 1, score.size());
    u8 mus = 0;
    for (int ch = 15; ch >= 0; ch--) {
        u8 expected = ch == 9 ? 15 : mus++;
        EXPECT_EQ(0x10 | expected, score[3 * (15 - ch)]) << "MIDI channel " << ch;
    }
    EXPECT_EQ(15, field(r.mus, 8));
    EXPECT_EQ((std::vector<u16>{160}), instrumentsof(r.mus));
}

TEST(ConvertMidi, PrimaryChannelsCountOnlyChannelsWithPlayNotes) {
    bytes body = cat({ev(0, {0x90, 60, 1}), ev(0, {0xB1, 7, 1}), ev(0, {0x92, 60, 1}), ev(0, {0x99, 36, 1})});
    converted r = convertfile(tune(body));
    ASSERT_EQ(1, r.ok);
    EXPECT_EQ(2, field(r.mus, 8));
}

// The delays a score holds, in order, with the events decoded just enough to skip them.
static std::vector<u32> delaysof(const bytes& score) {
    std::vector<u32> out;
    std::size_t i = 0;
    while (i < score.size()) {
        u8 first = score[i++];
        switch ((first >> 4) & 7) {
        case 1: i += (score[i] & 0x80) ? 2 : 1; break;
        case 4: i += 2; break;
        case 6: break;
        default: i += 1; break;
        }
        if (first & 0x80) {
            u32 d = 0;
            do d = d << 7 | (score[i] & 0x7F); while (score[i++] & 0x80);
            out.push_back(d);
        }
    }
    return out;
}

// Release notes at the given deltas after a program change at time 0.
static bytes releases(const std::vector<u32>& deltas) {
    bytes body = ev(0, {0xC0, 1});
    for (u32 d : deltas) body = cat({body, ev(d, {0x80, 60, 0})});
    return body;
}

TEST(ConvertMidi, ConvertsTicksCarryingTheFraction) {
    struct {
        const char* what;
        u16 division;
        bytes body;
        std::vector<u32> delays;
        const char* err;
    } cases[] = {
        {"factor 0.5", 140, releases({1, 1, 1, 1}), {1, 1}, ""},
        {"factor 1", 70, releases({5, 7, 96}), {5, 7, 96}, ""},
        // 23.99999999999999822 truncates to 23 only if the sum is not
        // rounded to double first; then the carried tick comes out at delay 0.
        {"96 per quarter", 96, releases({16, 32, 48, 0}), {11, 23, 35, 1}, ""},
        {"tempo change", 96,
         cat({ev(0, {0xC0, 1}), meta(96, 0x51, {0x0F, 0x42, 0x40}), ev(96, {0x80, 60, 0})}), {210}, ""},
        {"SMPTE 25 fps, 40 per frame", 0xE728, releases({1000}), {140}, ""},
        {"SMPTE 29.97 fps, 40 per frame", 0xE328, releases({1200, 8}), {140, 1}, ""},
        {"SMPTE 24 fps", 0xE801, releases({24}), {140}, ""},
        {"SMPTE 30 fps", 0xE201, releases({30}), {140}, ""},
        {"unknown frame rate", 0x9C01, releases({30}), {140}, "Unexpected SMPTE timestamp 100\n"},
        {"tempo on SMPTE", 0xE728,
         cat({ev(0, {0xC0, 1}), meta(0, 0x51, {0x0F, 0x42, 0x40}), ev(1000, {0x80, 60, 0})}), {140},
         "ignoring meta event tempo on SMPTE midi file\n"},
        {"tempo 0", 96, cat({ev(0, {0xC0, 1}), meta(0, 0x51, {0, 0, 0}), ev(5000, {0x80, 60, 0})}), {}, ""},
    };
    for (const auto& c : cases) {
        converted r = convertfile(tune(c.body, c.division));
        ASSERT_EQ(1, r.ok) << c.what << ": " << r.err;
        EXPECT_EQ(c.err, r.err) << c.what;
        EXPECT_EQ(c.delays, delaysof(scoreof(r.mus))) << c.what;
    }
}

TEST(ConvertMidi, TempoEventDelayUsesTheOldFactor) {
    // 70 ticks at the old tempo, then 140 at 1,000,000 us per quarter; the
    // two delays meet with no MUS event between them and add up.
    bytes body = cat({ev(0, {0xC0, 1}), meta(96, 0x51, {0x0F, 0x42, 0x40}), ev(96, {0x80, 60, 0}),
                      ev(96, {0x80, 60, 0})});
    converted r = convertfile(tune(body));
    ASSERT_EQ(1, r.ok);
    EXPECT_EQ((std::vector<u32>{210, 140}), delaysof(scoreof(r.mus)));
}

// A note, dropped events at the given deltas, then two releases a tick
// apart. At 70 ticks per quarter note a MIDI tick is a MUS tick.
static bytes droppedgaps(const std::vector<u32>& deltas) {
    bytes body = ev(0, {0x90, 60, 1});
    for (u32 d : deltas) body = cat({body, meta(d, 0x01, {'x'})});
    return cat({body, ev(0, {0x80, 60, 0}), ev(1, {0x80, 61, 0})});
}

// Sixteen of the longest MIDI delta make 2^32 - 16 ticks; `last` more follow.
static std::vector<u32> sixteenlongest(u32 last) {
    std::vector<u32> deltas(16, 0x0FFFFFFF);
    deltas.push_back(last);
    return deltas;
}

TEST(ConvertMidi, DelaysOfDroppedEventsMergeIntoOneMinimalDelay) {
    struct {
        std::vector<u32> deltas;
        bytes encoded;
    } cases[] = {
        {{10, 200}, {0x81, 0x52}},
        {{127}, {0x7F}},
        {{127, 1}, {0x81, 0x00}},
        {{128}, {0x81, 0x00}},
        {{16383}, {0xFF, 0x7F}},
        {{16384}, {0x81, 0x80, 0x00}},
        {{0x0FFFFFFF, 0x0FFFFFFF}, {0x81, 0xFF, 0xFF, 0xFF, 0x7E}},
        {sixteenlongest(15), {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        converted r = convertfile(tune(droppedgaps(c.deltas), 70));
        ASSERT_EQ(1, r.ok);
        EXPECT_EQ(cat({{0x90, 0x80 | 60, 1}, c.encoded, {0x80, 60, 0x01, 0x00, 61, 0x60}}), scoreof(r.mus));
    }
}

TEST(ConvertMidi, FailuresWriteNothing) {
    bytes tooslow = ev(0, {0xC0, 1});
    // 2^28 - 1 ticks at 16.7 s per quarter note and 1 tick per quarter:
    // far more than 2^32 MUS ticks in one delay.
    tooslow = cat({tooslow, meta(0, 0x51, {0xFF, 0xFF, 0xFF}), ev(0x0FFFFFFF, {0x80, 60, 0})});
    // Three delays of about 1.57e9 MUS ticks each, merged into one.
    bytes toolong = ev(0, {0xC0, 1});
    for (int i = 0; i < 3; i++) toolong = cat({toolong, meta(0x0FFFFFFF, 0x01, {'x'})});
    std::string sixteenstripped;
    for (int i = 0; i < 16; i++) sixteenstripped += "unneeded meta event stripped\n";
    struct {
        const char* what;
        bytes file;
        std::string err;
    } cases[] = {
        {"delay beyond 32 bits", tune(tooslow, 1), "convert_midi: delay too long\n"},
        {"merged delay beyond 32 bits", tune(toolong, 0xE801),
         "unneeded meta event stripped\nunneeded meta event stripped\nwritedelta: delay too long\n"},
        {"merged delay of exactly 2^32", tune(droppedgaps(sixteenlongest(16)), 70),
         sixteenstripped + "writedelta: delay too long\n"},
    };
    for (const auto& c : cases) {
        converted r = convertfile(c.file);
        EXPECT_EQ(0, r.ok) << c.what;
        EXPECT_EQ(c.err, r.err) << c.what;
        EXPECT_TRUE(r.mus.empty()) << c.what;
    }
}

TEST(ConvertMidi, ScoreMayHoldUpTo65535Bytes) {
    // 32767 two-byte release notes and the score end make 65535 bytes.
    bytes body;
    for (int i = 0; i < 32767; i++) body.insert(body.end(), {0x00, 0x80, 60, 0});
    converted full = convertfile(tune(body, 70));
    ASSERT_EQ(1, full.ok) << full.err;
    EXPECT_EQ(0xFFFF, field(full.mus, 4));
    EXPECT_EQ(16u + 0xFFFF, full.mus.size());

    // A delay after the first release makes 65536 bytes, one too many.
    bytes onemore = body;
    onemore[4] = 0x01;
    converted justover = convertfile(tune(onemore, 70));
    EXPECT_EQ(0, justover.ok);
    EXPECT_EQ("writebytes: mus track too big!\n", justover.err);
    EXPECT_TRUE(justover.mus.empty());

    // One delay byte more is too much.
    body[0] = 0x01;
    body = cat({{0x00, 0xC0, 0x01}, bytes(body.begin(), body.end() - 4)});
    converted over = convertfile(tune(cat({body, {0x00, 0x80, 61, 0}}), 70));
    EXPECT_EQ(0, over.ok);
    EXPECT_EQ("writebytes: mus track too big!\n", over.err);
    EXPECT_TRUE(over.mus.empty());
}

TEST(ConvertMidi, TimeBeforeTheFirstEventRidesOnASilentRelease) {
    // At 70 ticks a quarter and the default tempo a MIDI tick is a MUS tick.
    const std::string remark70 = "leading delay of 70 ticks kept with a silent release\n";
    struct {
        const char* what;
        bytes body;
        bytes score;
        std::string err;
    } cases[] = {
        {"first note at tick 70", ev(70, {0x90, 60, 100}),
         {0x80, 0x00, 0x46, 0x10, 0x80 | 60, 100, 0x60}, remark70},
        {"on the first event's MUS channel: percussion", ev(70, {0x99, 36, 100}),
         {0x8F, 0x00, 0x46, 0x1F, 0x80 | 36, 100, 0x60}, remark70},
        {"delays of dropped events add up first",
         cat({meta(40, 0x01, {'x'}), ev(30, {0xA0, 60, 1}), ev(0, {0x91, 60, 100})}),
         {0x80, 0x00, 0x46, 0x10, 0x80 | 60, 100, 0x60},
         "unneeded meta event stripped\nnote aftertouch event lost\n" + remark70},
        {"a two-byte delay", ev(200, {0xC2, 5}), {0x80, 0x00, 0x81, 0x48, 0x40, 0x00, 0x05, 0x60},
         "leading delay of 200 ticks kept with a silent release\n"},
        {"no event before the end: channel 0", meta(70, 0x01, {'x'}), {0x80, 0x00, 0x46, 0x60},
         "unneeded meta event stripped\n" + remark70},
        {"a delay after the first event is unchanged", cat({ev(70, {0x90, 60, 100}), ev(70, {0x80, 60, 0})}),
         {0x80, 0x00, 0x46, 0x90, 0x80 | 60, 100, 0x46, 0x00, 60, 0x60}, remark70},
    };
    for (const auto& c : cases) {
        converted r = convertfile(tune(c.body, 70));
        ASSERT_EQ(1, r.ok) << c.what << ": " << r.err;
        EXPECT_EQ(c.score, scoreof(r.mus)) << c.what;
        EXPECT_EQ(c.err, r.err) << c.what;
    }
    // The release and its delay count against the score's 65,535 bytes: 32,765
    // releases, the score end and the leading 80 00 46 make 65,534, one more
    // release is past the limit.
    bytes body;
    for (int i = 0; i < 32765; i++) body.insert(body.end(), {0x00, 0x80, 60, 0});
    body[0] = 70;
    converted fits = convertfile(tune(body, 70));
    ASSERT_EQ(1, fits.ok) << fits.err;
    EXPECT_EQ(0xFFFE, field(fits.mus, 4));
    converted over = convertfile(tune(cat({body, {0x00, 0x80, 61, 0}}), 70));
    EXPECT_EQ(0, over.ok);
    EXPECT_EQ(remark70 + "writebytes: mus track too big!\n", over.err);
}

TEST(ConvertMidi, RunningStatusAfterATextEventKeepsTheNote) {
    // A note, a text event, a note by running status, a note-off.
    const bytes track = {0x00, 0x92, 0x2D, 0x64, 0x81, 0x70, 0xFF, 0x01, 0x00, 0x00, 0x3D,
                         0x64, 0x60, 0x82, 0x2D, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    converted r = convertfile(cat({mthd(0, 1, 70), chunk("MTrk", track)}));
    ASSERT_EQ(1, r.ok) << r.err;
    // Score length 11, score at 16, one primary channel, no instruments.
    const bytes want = {0x4D, 0x55, 0x53, 0x1A, 0x0B, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00,
                        0x90, 0x80 | 0x2D, 0x64, 0x81, 0x70,  // play, volume 100, 240 ticks
                        0x90, 0x3D, 0x60,                     // play at the same volume, 96 ticks
                        0x00, 0x2D,                           // release
                        0x60};
    EXPECT_EQ(want, r.mus);
    EXPECT_EQ("unneeded meta event stripped\nnon-zero noteoff velocity lost\n", r.err);
}

TEST(ConvertMidi, ReadsOnlyTheFirstTrackUpToItsEnd) {
    // A format-0 file may declare two tracks; the second is not converted.
    converted two = convertfile(smf(0, 96, {cat({ev(0, {0xC0, 1}), endoftrack()}),
                                            cat({ev(0, {0xC0, 2}), endoftrack()})}));
    ASSERT_EQ(1, two.ok);
    EXPECT_EQ((bytes{0x40, 0, 1, 0x60}), scoreof(two.mus));

    // Songs built in memory need not end their track; nor stop at its end.
    event_t events[] = {{0, event_programchange, 0, 1, 0, 0, nullptr},
                        {0, event_meta, 15, meta_endoftrack, 0, 0, nullptr},
                        {0, event_programchange, 0, 2, 0, 0, nullptr}};
    track_t whole{3, events};
    midi_t song{1, &whole, 0, 0, 96};
    converted stops = convertsong(&song);
    ASSERT_EQ(1, stops.ok);
    EXPECT_EQ((bytes{0x40, 0, 1, 0x60}), scoreof(stops.mus));

    track_t cut{1, events};
    song.tracks = &cut;
    converted runsout = convertsong(&song);
    EXPECT_EQ(0, runsout.ok);
    EXPECT_EQ("ran out of events without end of track\n", runsout.err);
    EXPECT_TRUE(runsout.mus.empty());
}

TEST(ConvertMidi, EventOfUnknownKindIsDroppedWithARemark) {
    event_t events[] = {{0, static_cast<event_type_t>(12), 0, 0, 0, 0, nullptr},
                        {0, event_meta, 15, meta_endoftrack, 0, 0, nullptr}};
    track_t t{2, events};
    midi_t song{1, &t, 0, 0, 96};
    converted r = convertsong(&song);
    ASSERT_EQ(1, r.ok);
    EXPECT_EQ("unknown event in midi file? (should not happen)\n", r.err);
    EXPECT_EQ((bytes{0x60}), scoreof(r.mus));
}

TEST(ConvertMidi, SongsBuiltInMemoryMayListMoreInstrumentsThanAFileCan) {
    // Data bytes of a file stay below 128, so its list holds at most the 128
    // programs and the 128 percussion keys + 100; in memory it can be longer.
    constexpr int programs = 240;
    std::vector<event_t> events;
    for (int p = 0; p < programs; p++) events.push_back({0, event_programchange, 0, p, 0, 0, nullptr});
    events.push_back({0, event_meta, 15, meta_endoftrack, 0, 0, nullptr});
    track_t track{static_cast<u32>(events.size()), events.data()};
    midi_t song{0, &track, 0, 0, 96};

    bytes want = {'M', 'U', 'S', 0x1A, 0xD1, 0x02, 0xF0, 0x01, 0, 0, 0, 0, 0xF0, 0x00, 0, 0};
    for (int p = 0; p < programs; p++) want.insert(want.end(), {static_cast<u8>(p), 0});
    for (int p = 0; p < programs; p++) want.insert(want.end(), {0x40, 0, static_cast<u8>(p)});
    want.push_back(0x60);

    u8* out;
    std::size_t len;
    ASSERT_EQ(1, convert_midi_mem(discard(), &song, &out, &len));
    EXPECT_EQ(want, bytes(out, out + len));
    std::free(out);
}
