// The MUS reader and its dump, on MUS bytes written out by hand, and on
// what the tonexlat binary writes for every MIDI file in the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "midibytes.h"
#include "musbytes.h"
#include "muscheck.h"
#include "musin/musread.h"
#include "runtool.h"

namespace {

constexpr std::size_t off_scorelen = 4;
constexpr std::size_t off_scorestart = 6;
constexpr std::size_t off_instruments = 12;

// Two instruments and one event of every kind, delays of one and two bytes.
const bytes sample = {
    'M', 'U', 'S', 0x1A, 27, 0, 20, 0, 1, 0, 0, 0, 2, 0, 0, 0,
    25, 0, 135, 0,
    0x40, 0x00, 0x19,              // 20: channel 0 instrument 25
    0x10, 0xBC, 0x64,              // 23: play key 60 volume 100
    0x9F, 0xA3, 0x5A, 0x81, 0x0C,  // 26: channel 15 play key 35 volume 90, then 140 ticks
    0x00, 0x3C,                    // 31: release key 60
    0x8F, 0x23, 0x46,              // 33: channel 15 release key 35, then 70 ticks
    0x20, 0xC0,                    // 36: pitch wheel 192
    0x40, 0x03, 0x50,              // 38: volume 80
    0x10, 0x3E,                    // 41: play key 62, no volume byte
    0xB0, 0x0B, 0x46,              // 43: all notes off, then 70 ticks
    0x60,                          // 46: score end
};

bytes append(bytes file, const bytes& tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// Every event up to the score end or the error; *result is the last
// return of musread_next.
std::vector<musread_event_t> readall(musreader_t* r, int* result) {
    std::vector<musread_event_t> out;
    musread_event_t ev;
    while ((*result = musread_next(r, &ev)) == 1) out.push_back(ev);
    return out;
}

struct wantevent {
    musread_type_t type;
    u8 channel;
    u8 a, b;  // key and volume, wheel, system event, or controller and value
    bool hasvolume;
    std::size_t offset;
    u64 tick;
    u32 delay;
    u8 delaybytes;
};

void expectevent(const wantevent& w, const musread_event_t& got) {
    SCOPED_TRACE("event at offset " + std::to_string(w.offset));
    EXPECT_EQ(w.type, got.type);
    EXPECT_EQ(w.channel, got.channel);
    EXPECT_EQ(w.offset, got.offset);
    EXPECT_EQ(w.tick, got.tick);
    EXPECT_EQ(w.delay, got.delay);
    EXPECT_EQ(w.delaybytes, got.delaybytes);
    EXPECT_EQ(w.delaybytes != 0, got.delayflag);
    EXPECT_EQ(w.hasvolume, got.hasvolume);
    switch (w.type) {
    case musread_release: EXPECT_EQ(w.a, got.key); break;
    case musread_play:
        EXPECT_EQ(w.a, got.key);
        EXPECT_EQ(w.b, got.volume);
        break;
    case musread_pitchwheel: EXPECT_EQ(w.a, got.wheel); break;
    case musread_system: EXPECT_EQ(w.a, got.system); break;
    case musread_controller:
        EXPECT_EQ(w.a, got.controller);
        EXPECT_EQ(w.b, got.value);
        break;
    case musread_scoreend: break;
    }
}

}  // namespace

TEST(MusRead, HeaderInstrumentsAndEveryKindOfEvent) {
    musreader_t r;
    ASSERT_EQ(1, musread_open(&r, sample.data(), sample.size())) << r.error;
    EXPECT_STREQ("", r.error);
    EXPECT_EQ(27, r.header.scorelen);
    EXPECT_EQ(20, r.header.scorestart);
    EXPECT_EQ(1, r.header.primarychannels);
    EXPECT_EQ(0, r.header.secondarychannels);
    EXPECT_EQ(2, r.header.instrumentcount);
    EXPECT_EQ(0, r.header.reserved);
    EXPECT_EQ(25, musread_instrument(&r, 0));
    EXPECT_EQ(135, musread_instrument(&r, 1));
    EXPECT_EQ(0u, r.bytes_after_score);

    const std::vector<wantevent> want = {
        {musread_controller, 0, 0, 25, false, 20, 0, 0, 0},
        {musread_play, 0, 60, 100, true, 23, 0, 0, 0},
        {musread_play, 15, 35, 90, true, 26, 0, 140, 2},
        {musread_release, 0, 60, 0, false, 31, 140, 0, 0},
        {musread_release, 15, 35, 0, false, 33, 140, 70, 1},
        {musread_pitchwheel, 0, 192, 0, false, 36, 210, 0, 0},
        {musread_controller, 0, 3, 80, false, 38, 210, 0, 0},
        {musread_play, 0, 62, 0, false, 41, 210, 0, 0},
        {musread_system, 0, 11, 0, false, 43, 210, 70, 1},
        {musread_scoreend, 0, 0, 0, false, 46, 280, 0, 0},
    };
    int result;
    const std::vector<musread_event_t> got = readall(&r, &result);
    EXPECT_EQ(0, result);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); i++) expectevent(want[i], got[i]);
    EXPECT_EQ(0u, r.bytes_after_scoreend);
    musread_event_t again;
    EXPECT_EQ(0, musread_next(&r, &again)) << "the score end is given once";
}

TEST(MusRead, DelaysAsWritten) {
    struct delaycase {
        bytes encoded;
        u32 ticks;
    };
    const std::vector<delaycase> cases = {
        {{0x00}, 0},
        {{0x7F}, 127},
        {{0x81, 0x00}, 128},
        {{0x80, 0x00}, 0},  // a leading zero digit is read, and shows in delaybytes
        {{0xFF, 0x7F}, 16383},
        {{0x81, 0x80, 0x00}, 16384},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},
        {{0x80, 0x80, 0x80, 0x80, 0x01}, 1},
    };
    for (const delaycase& c : cases) {
        SCOPED_TRACE("delay of " + std::to_string(c.ticks) + " in " + std::to_string(c.encoded.size()) + " bytes");
        // Two delays in a row, so that the ticks add up.
        const bytes score = cat({{0x80, 0x3C}, c.encoded, {0xA0, 0x80}, c.encoded, {0x60}});
        const bytes file = musfile(score);
        musreader_t r;
        ASSERT_EQ(1, musread_open(&r, file.data(), file.size()));
        int result;
        const std::vector<musread_event_t> got = readall(&r, &result);
        ASSERT_EQ(0, result) << r.error;
        ASSERT_EQ(3u, got.size());
        EXPECT_EQ(c.ticks, got[0].delay);
        EXPECT_EQ(c.encoded.size(), got[0].delaybytes);
        EXPECT_EQ(c.ticks, got[1].tick);
        EXPECT_EQ(18 + c.encoded.size(), got[1].offset);
        EXPECT_EQ(u64{c.ticks} * 2, got[2].tick);
    }
}

TEST(MusRead, RefusesMalformedFiles) {
    struct badfile {
        const char* what;
        bytes file;
        std::size_t events;  // read before the error; open fails when 0 and no score is reached
        bool opens;
        const char* error;
    };
    const bytes ok = musfile({0x60});
    const std::vector<badfile> cases = {
        {"empty file", {}, 0, false, "musread: file ends at offset 0, inside the 16-byte header"},
        {"header cut short", bytes(sample.begin(), sample.begin() + 15), 0, false,
         "musread: file ends at offset 15, inside the 16-byte header"},
        {"magic cut short", {'M', 'U'}, 0, false, "musread: file ends at offset 2, inside the 16-byte header"},
        {"wrong fourth magic byte", append({'M', 'U', 'S', 0x1B}, bytes(ok.begin() + 4, ok.end())), 0, false,
         "musread: wrong magic at offset 0, not \"MUS\" 0x1A"},
        {"a MIDI file", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, 0, false,
         "musread: wrong magic at offset 0, not \"MUS\" 0x1A"},
        {"score start after the list", withfield(ok, off_scorestart, 18), 0, false,
         "musread: score start 18 at offset 6 disagrees with instrument count 0, whose list ends at 16"},
        {"score start inside the list", withfield(append(ok, {0, 0}), off_instruments, 1), 0, false,
         "musread: score start 16 at offset 6 disagrees with instrument count 1, whose list ends at 18"},
        {"score start 0", withfield(ok, off_scorestart, 0), 0, false,
         "musread: score start 0 at offset 6 disagrees with instrument count 0, whose list ends at 16"},
        {"instrument list past the end", withfield(withfield(ok, off_instruments, 10), off_scorestart, 36), 0,
         false, "musread: score start 36 at offset 6 is past the end of the file at 17"},
        {"score length past the end", withfield(ok, off_scorelen, 5), 0, false,
         "musread: score length 5 at offset 4 ends the score at 21, past the end of the file at 17"},
        {"event type 5", musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), 1, true, "musread: event type 5 at offset 18"},
        {"event type 7 with a delay", musfile({0xF0, 0x01, 0x60}), 0, true, "musread: event type 7 at offset 16"},
        {"controller 10", musfile({0x40, 0x0A, 0x00, 0x60}), 0, true,
         "musread: controller number 10 at offset 17 is above 9"},
        {"system event 9", musfile({0x30, 0x09, 0x60}), 0, true,
         "musread: system event 9 at offset 17 is outside 10 to 14"},
        {"system event 15", musfile({0x30, 0x0F, 0x60}), 0, true,
         "musread: system event 15 at offset 17 is outside 10 to 14"},
        {"delay of six bytes", musfile({0x80, 0x3C, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x60}), 0, true,
         "musread: delay at offset 18 is longer than 5 bytes"},
        {"delay of 2^32", musfile({0x80, 0x3C, 0x90, 0x80, 0x80, 0x80, 0x00, 0x60}), 0, true,
         "musread: delay at offset 18 is beyond 32 bits"},
        {"empty score", musfile({}), 0, true, "musread: score data runs out at offset 16, before a score end"},
        {"no score end", musfile({0x00, 0x3C}), 1, true,
         "musread: score data runs out at offset 18, before a score end"},
        {"no volume byte after its flag", musfile({0x10, 0xBC}), 0, true,
         "musread: score data runs out at offset 18, before a score end"},
        {"controller without its value", musfile({0x40, 0x03}), 0, true,
         "musread: score data runs out at offset 18, before a score end"},
        {"delay cut short", musfile({0x80, 0x3C, 0x81}), 0, true,
         "musread: score data runs out at offset 19, before a score end"},
        // The score end is in the file but past the declared score length.
        {"score end past the score length", withfield(musfile({0x00, 0x3C, 0x60}), off_scorelen, 2), 1, true,
         "musread: score data runs out at offset 18, before a score end"},
    };
    for (const badfile& c : cases) {
        SCOPED_TRACE(c.what);
        musreader_t r;
        ASSERT_EQ(c.opens ? 1 : 0, musread_open(&r, c.file.data(), c.file.size()));
        if (!c.opens) {
            EXPECT_STREQ(c.error, r.error);
            continue;
        }
        int result;
        EXPECT_EQ(c.events, readall(&r, &result).size());
        EXPECT_EQ(-1, result);
        EXPECT_STREQ(c.error, r.error);
        musread_event_t ev;
        EXPECT_EQ(-1, musread_next(&r, &ev)) << "an error stays";
        EXPECT_STREQ(c.error, r.error);
    }
}

// What players pass over: bit 7 of a release's key, the delay flag of the
// score end, bytes after the score end and after the score.
TEST(MusRead, PassesOverWhatPlayersIgnore) {
    const bytes file = append(withfield(musfile({0x00, 0xBC, 0xE0, 0x05, 0x06}), off_scorelen, 5), {7, 8, 9});
    musreader_t r;
    ASSERT_EQ(1, musread_open(&r, file.data(), file.size())) << r.error;
    EXPECT_EQ(3u, r.bytes_after_score);
    int result;
    const std::vector<musread_event_t> got = readall(&r, &result);
    EXPECT_EQ(0, result) << r.error;
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(musread_release, got[0].type);
    EXPECT_EQ(60, got[0].key);
    EXPECT_EQ(musread_scoreend, got[1].type);
    EXPECT_EQ(18u, got[1].offset);
    EXPECT_TRUE(got[1].delayflag);
    EXPECT_EQ(0u, got[1].delaybytes) << "the score end's delay is not read";
    EXPECT_EQ(2u, r.bytes_after_scoreend);
}

// Opened as players read it, the score starts at the score start wherever
// that is and runs past its length to the score end; what the strict open
// refuses for the header's sake opens, the rest is refused alike.
TEST(MusRead, OpensAsPlayersRead) {
    const bytes score = {0x00, 0x3C, 0x60};
    bytes gap = musfile(cat({{0xAA, 0xBB}, score}));
    setfield(&gap, off_scorestart, 18);
    struct played {
        const char* what;
        bytes file;
        std::size_t firstevent;  // 0: refused with `error`
        const char* error;
    };
    const std::vector<played> cases = {
        {"score start after the list", gap, 18, ""},
        {"score start inside the header", withfield(musfile(score), off_scorestart, 14), 14, ""},
        {"score length past the end of the file", withfield(musfile(score), off_scorelen, 900), 16, ""},
        {"score end past the score length", withfield(musfile(score), off_scorelen, 1), 16, ""},
        {"score start past the end", withfield(musfile(score), off_scorestart, 20), 0,
         "musread: score start 20 at offset 6 is past the end of the file at 19"},
        {"wrong magic", withfield(musfile(score), 0, 0), 0, "musread: wrong magic at offset 0, not \"MUS\" 0x1A"},
    };
    for (const played& c : cases) {
        SCOPED_TRACE(c.what);
        musreader_t r;
        ASSERT_EQ(c.firstevent ? 1 : 0, musread_open_as_played(&r, c.file.data(), c.file.size()));
        EXPECT_STREQ(c.error, r.error);
        if (!c.firstevent) continue;
        EXPECT_EQ(16u, r.listend);
        int result;
        const std::vector<musread_event_t> got = readall(&r, &result);
        ASSERT_EQ(0, result) << r.error;
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(c.firstevent, got.front().offset);
        EXPECT_EQ(musread_scoreend, got.back().type);
    }
}

namespace {

void discardline(void*, const char*, std::size_t) {}

}  // namespace

// Every one-byte change and every cut of the sample, each in a block of
// exactly its size so that the sanitizers see any read past it: the reader
// ends every time, with the score end or an error, and never gives more
// events than there are score bytes; the instrument list and the dump stay
// inside the block too.
TEST(MusRead, StaysInsideAnyBuffer) {
    std::vector<bytes> files;
    for (std::size_t cut = 0; cut < sample.size(); cut++) files.emplace_back(sample.begin(), sample.begin() + cut);
    for (std::size_t at = 0; at < sample.size(); at++)
        for (int value = 0; value < 256; value++) {
            bytes changed = sample;
            changed[at] = static_cast<u8>(value);
            files.push_back(changed);
        }
    for (const bytes& file : files) {
        const std::unique_ptr<u8[]> block(new u8[file.size()]);
        std::copy(file.begin(), file.end(), block.get());
        dump_mus(block.get(), file.size(), discardline, nullptr);
        musreader_t r;
        const int opened = musread_open(&r, block.get(), file.size());
        for (u16 i = 0; i < r.header.instrumentcount; i++) musread_instrument(&r, i);
        if (!opened) {
            ASSERT_NE('\0', r.error[0]);
            continue;
        }
        std::size_t events = 0;
        musread_event_t ev;
        int result;
        while ((result = musread_next(&r, &ev)) == 1) {
            ASSERT_GE(ev.offset, r.header.scorestart);
            ASSERT_LT(ev.offset, std::size_t{r.header.scorestart} + r.header.scorelen);
            ASSERT_LE(++events, r.header.scorelen);
        }
        ASSERT_EQ(result == -1, r.error[0] != '\0');
    }
}

namespace {

void appendline(void* opaque, const char* text, std::size_t len) {
    EXPECT_TRUE(len > 0 && text[len - 1] == '\n') << "not a whole line: " << std::string(text, len);
    static_cast<std::string*>(opaque)->append(text, len);
}

std::string dump(const bytes& file, int want_result) {
    std::string out;
    EXPECT_EQ(want_result, dump_mus(file.data(), file.size(), appendline, &out));
    return out;
}

const char* const noinstruments_head =
    "mus header:\n"
    "  score length: 5 bytes\n"
    "  score start: offset 16\n"
    "  primary channels: 0\n"
    "  secondary channels: 0\n"
    "  instruments: 0\n"
    "  reserved: 0\n";

}  // namespace

TEST(MusDump, WholeFile) {
    EXPECT_EQ(
        "mus header:\n"
        "  score length: 27 bytes\n"
        "  score start: offset 20\n"
        "  primary channels: 1\n"
        "  secondary channels: 0\n"
        "  instruments: 2\n"
        "  reserved: 0\n"
        "instruments:\n"
        "  25\n"
        "  135 (percussion key 35)\n"
        "events:\n"
        "        tick    seconds  offset channel  event\n"
        "           0      0.000      20       0  change controller 0 (instrument) value 25\n"
        "           0      0.000      23       0  play note key 60 volume 100\n"
        "           0      0.000      26      15  play note key 35 volume 90\n"
        "         140      1.000      31       0  release note key 60\n"
        "         140      1.000      33      15  release note key 35\n"
        "         210      1.500      36       0  pitch wheel 192\n"
        "         210      1.500      38       0  change controller 3 (volume) value 80\n"
        "         210      1.500      41       0  play note key 62\n"
        "         210      1.500      43       0  system event 11 (all notes off)\n"
        "         280      2.000      46       0  score end\n",
        dump(sample, 1));
}

TEST(MusDump, NamesAndTheUnplayedBytes) {
    // Every controller and system event name, an instrument that is neither
    // a program nor a percussion key, a time that is not whole milliseconds.
    bytes score;
    for (u8 c = 0; c <= 9; c++) score.insert(score.end(), {0x43, c, static_cast<u8>(c * 10)});
    for (u8 s = 10; s <= 14; s++) score.insert(score.end(), {0xB5, s, 0x01});
    score.insert(score.end(), {0x60, 0x00});
    bytes file = musfile(score);
    file.insert(file.begin() + 16, {0x2C, 0x01});  // instrument 300
    setfield(&file, off_instruments, 1);
    setfield(&file, off_scorestart, 18);
    setfield(&file, off_scorelen, static_cast<u16>(score.size()));
    file.push_back(0xFF);
    EXPECT_EQ(
        "mus header:\n"
        "  score length: 47 bytes\n"
        "  score start: offset 18\n"
        "  primary channels: 0\n"
        "  secondary channels: 0\n"
        "  instruments: 1\n"
        "  reserved: 0\n"
        "instruments:\n"
        "  300 (neither a program nor a percussion key)\n"
        "events:\n"
        "        tick    seconds  offset channel  event\n"
        "           0      0.000      18       3  change controller 0 (instrument) value 0\n"
        "           0      0.000      21       3  change controller 1 (bank select) value 10\n"
        "           0      0.000      24       3  change controller 2 (modulation) value 20\n"
        "           0      0.000      27       3  change controller 3 (volume) value 30\n"
        "           0      0.000      30       3  change controller 4 (pan) value 40\n"
        "           0      0.000      33       3  change controller 5 (expression) value 50\n"
        "           0      0.000      36       3  change controller 6 (reverb depth) value 60\n"
        "           0      0.000      39       3  change controller 7 (chorus depth) value 70\n"
        "           0      0.000      42       3  change controller 8 (sustain pedal) value 80\n"
        "           0      0.000      45       3  change controller 9 (soft pedal) value 90\n"
        "           0      0.000      48       5  system event 10 (all sounds off)\n"
        "           1      0.007      51       5  system event 11 (all notes off)\n"
        "           2      0.014      54       5  system event 12 (mono)\n"
        "           3      0.021      57       5  system event 13 (poly)\n"
        "           4      0.029      60       5  system event 14 (reset all controllers)\n"
        "           5      0.036      63       0  score end\n"
        "bytes after the score end, inside the score length: 1\n"
        "bytes after the score, beyond its length: 1\n",
        dump(file, 1));
}

TEST(MusDump, StopsAtTheError) {
    // The header, then the error, when the header is there but wrong.
    EXPECT_EQ("mus header:\n"
              "  score length: 5 bytes\n"
              "  score start: offset 18\n"
              "  primary channels: 0\n"
              "  secondary channels: 0\n"
              "  instruments: 0\n"
              "  reserved: 0\n"
              "musread: score start 18 at offset 6 disagrees with instrument count 0, whose list ends at 16\n",
              dump(withfield(musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), off_scorestart, 18), 0));
    // The events before the error.
    EXPECT_EQ(std::string(noinstruments_head) +
                  "instruments:\n"
                  "  none\n"
                  "events:\n"
                  "        tick    seconds  offset channel  event\n"
                  "           0      0.000      16       0  play note key 60\n"
                  "musread: event type 5 at offset 18\n",
              dump(musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), 0));
    // Only the error when there is no header to show.
    EXPECT_EQ("musread: wrong magic at offset 0, not \"MUS\" 0x1A\n", dump({'M', 'T', 'h', 'd'}, 0));
    EXPECT_EQ("musread: file ends at offset 3, inside the 16-byte header\n", dump({'M', 'U', 'S'}, 0));
}

// What the writer makes, the reader takes: every MIDI file in the tree that
// converts gives a score that reads to its score end, which is its last byte.
TEST(MusRead, ReadsEveryConversion) {
    const std::filesystem::path top = std::filesystem::path(TONEXLAT_TEST_DATA) / ".." / "..";
    std::vector<std::filesystem::path> inputs;
    for (const char* dir : {"tests/data/roundtrip", "examples", "fuzz/seeds", "fuzz/seeds-limit"})
        for (const auto& entry : std::filesystem::directory_iterator(top / dir))
            if (entry.path().extension() == ".mid") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    scratchdir dir;
    std::size_t converted = 0;
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::string out = dir.file("song.mus");
        if (tonexlat({input.string(), out}).status != 0) continue;  // a song MUS can't hold
        converted++;
        const bytes mus = readbytes(out);
        ASSERT_EQ("", muscheck(mus.data(), mus.size()));
        musreader_t r;
        ASSERT_EQ(1, musread_open(&r, mus.data(), mus.size())) << r.error;
        int result;
        const std::vector<musread_event_t> events = readall(&r, &result);
        ASSERT_EQ(0, result) << r.error;
        EXPECT_EQ(mus.size() - 1, events.back().offset);
        EXPECT_EQ(0u, r.bytes_after_scoreend);
        EXPECT_EQ(0u, r.bytes_after_score);
    }
    EXPECT_EQ(inputs.size() - 1, converted) << "all but the format-2 seed convert";
}
