// The MUS-to-MIDI writer through the library call: each MUS event's MIDI
// form against bytes written out by hand, what players pass over and what
// none reads, hostile bytes, memory running out; and the fixed point:
// every MUS file that tonexlat writes comes back byte for byte from the
// MIDI file made of it, over the files in the tree, generated songs and
// the game music.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gamefiles.h"
#include "messages.h"
#include "midibytes.h"
#include "midiout/midiwrite.h"
#include "musbytes.h"
#include "midiin/parsemidi.h"

namespace {

constexpr std::size_t off_scorelen = 4;
constexpr std::size_t off_scorestart = 6;
constexpr std::size_t off_instruments = 12;

struct result {
    tonexlat_status status;
    bytes midi;
    bool outnull;
    std::size_t outlen;
    std::string said;    // every message
    std::string reason;  // the messages given as the reason
};

void collect(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    auto* r = static_cast<result*>(opaque);
    r->said.append(text, len);
    if (kind == TONEXLAT_REASON) r->reason.append(text, len);
}

// Converts a copy of `mus` in a block of exactly its size, so that the
// sanitizers see any read past its end.
result tomidi(const bytes& mus) {
    const std::unique_ptr<u8[]> block(new u8[mus.size() + 1]);
    std::copy(mus.begin(), mus.end(), block.get());
    result r{};
    void* out = &r;  // must be overwritten either way
    r.outlen = 12345;
    r.status = tonexlat_mus_to_midi(block.get(), mus.size(), &out, &r.outlen, collect, &r);
    r.outnull = out == nullptr;
    if (out) r.midi.assign(static_cast<u8*>(out), static_cast<u8*>(out) + r.outlen);
    tonexlat_free(out);
    return r;
}

// The file that a score of `events` (the end of track included) makes:
// 70 ticks a quarter note, 500,000 microseconds a quarter note first.
bytes midifile(const bytes& events) { return smf(0, 70, {cat({meta(0, 0x51, {0x07, 0xA1, 0x20}), events})}); }

const bytes filler = {0xFF, 0x01, 0x00};  // an empty text event
const bytes longest = varlen(0x0FFFFFFF);

}  // namespace

TEST(MusToMidi, WholeFileAsWrittenByHand) {
    // A program, a note of 70 ticks and the score end.
    const bytes mus = {'M', 'U', 'S', 0x1A, 10, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 30, 0,
                       0x40, 0x00, 0x1E, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x60};
    const bytes want = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70,
        'M', 'T', 'r', 'k', 0, 0, 0, 22,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500,000 microseconds a quarter note
        0x00, 0xC0, 0x1E,                          // program 30
        0x00, 0x90, 0x3C, 0x64,                    // note on, velocity 100
        0x46, 0x80, 0x3C, 0x00,                    // note off 70 ticks later
        0x00, 0xFF, 0x2F, 0x00,
    };
    const result r = tomidi(mus);
    EXPECT_EQ(TONEXLAT_OK, r.status);
    EXPECT_EQ("", r.said);
    EXPECT_EQ(want, r.midi);
}

TEST(MusToMidi, EveryEvent) {
    struct eventcase {
        const char* what;
        bytes score;
        bytes events;
        std::string said;
    };
    bytes allchannels, allchannels_midi;
    const u8 midichannel[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 9};
    for (u8 c = 0; c < 16; c++) {
        allchannels.insert(allchannels.end(), {static_cast<u8>(0x10 | c), 0xBC, 0x64});
        allchannels_midi = cat({allchannels_midi, ev(0, {static_cast<u8>(0x90 | midichannel[c]), 60, 100})});
    }
    const std::vector<eventcase> cases = {
        {"notes at the channel's last volume, 127 at first",
         {0x10, 0x3C, 0x00, 0x3C, 0x11, 0xBE, 0x50, 0x11, 0x3E, 0x01, 0xBE, 0x10, 0x3E, 0x60},
         cat({ev(0, {0x90, 60, 127}), ev(0, {0x80, 60, 0}), ev(0, {0x91, 62, 80}), ev(0, {0x91, 62, 80}),
              ev(0, {0x81, 62, 0}), ev(0, {0x90, 62, 127}), endoftrack()}),
         ""},
        {"volume 0 plays at velocity 0, and stays",
         {0x12, 0xBC, 0x00, 0x12, 0x3E, 0x60},
         cat({ev(0, {0x92, 60, 0}), ev(0, {0x92, 62, 0}), endoftrack()}), ""},
        {"every channel", cat({allchannels, {0x60}}), cat({allchannels_midi, endoftrack()}), ""},
        {"pitch wheel: the 14-bit bend is the wheel times 64",
         {0x20, 0x00, 0x20, 0x01, 0x20, 0x80, 0x20, 0xC1, 0x2F, 0xFF, 0x60},
         cat({ev(0, {0xE0, 0x00, 0x00}), ev(0, {0xE0, 0x40, 0x00}), ev(0, {0xE0, 0x00, 0x40}),
              ev(0, {0xE0, 0x40, 0x60}), ev(0, {0xE9, 0x40, 0x7F}), endoftrack()}),
         ""},
        {"system events 10 to 14",
         {0x33, 0x0A, 0x33, 0x0B, 0x33, 0x0C, 0x33, 0x0D, 0x33, 0x0E, 0x60},
         cat({ev(0, {0xB3, 120, 0}), ev(0, {0xB3, 123, 0}), ev(0, {0xB3, 126, 0}), ev(0, {0xB3, 127, 0}),
              ev(0, {0xB3, 121, 0}), endoftrack()}),
         ""},
        {"controllers 0 to 9",
         {0x44, 0x00, 0x05, 0x44, 0x01, 0x11, 0x44, 0x02, 0x12, 0x44, 0x03, 0x13, 0x44, 0x04, 0x14, 0x44, 0x05,
          0x15, 0x44, 0x06, 0x16, 0x44, 0x07, 0x17, 0x44, 0x08, 0x18, 0x44, 0x09, 0x19, 0x60},
         cat({ev(0, {0xC4, 0x05}), ev(0, {0xB4, 32, 0x11}), ev(0, {0xB4, 1, 0x12}), ev(0, {0xB4, 7, 0x13}),
              ev(0, {0xB4, 10, 0x14}), ev(0, {0xB4, 11, 0x15}), ev(0, {0xB4, 91, 0x16}), ev(0, {0xB4, 93, 0x17}),
              ev(0, {0xB4, 64, 0x18}), ev(0, {0xB4, 67, 0x19}), endoftrack()}),
         ""},
        {"data above 127",
         {0x40, 0x00, 0xC8, 0x40, 0x03, 0x80, 0x10, 0xBC, 0xFF, 0x10, 0x3E, 0x60},
         cat({ev(0, {0xC0, 0x48}), ev(0, {0xB0, 7, 127}), ev(0, {0x90, 60, 127}), ev(0, {0x90, 62, 127}),
              endoftrack()}),
         "value 128 of change controller 3 at offset 19 is above 127: sent as 127\n"
         "volume 255 of the play note at offset 22 is above 127: sent as 127\n"},
        {"bit 7 of a release's key",
         {0x00, 0xBC, 0x60}, cat({ev(0, {0x80, 60, 0}), endoftrack()}), ""},
        {"each delay before the next event, the last before the end of track",
         {0x80, 0x3C, 0x01, 0x80, 0x3C, 0x81, 0x00, 0x80, 0x3C, 0x00, 0x80, 0x3C, 0xFF, 0xFF, 0xFF, 0x7F, 0x60},
         cat({ev(0, {0x80, 60, 0}), ev(1, {0x80, 60, 0}), ev(128, {0x80, 60, 0}), ev(0, {0x80, 60, 0}),
              endoftrack(0x0FFFFFFF)}),
         ""},
        {"a delay longer than a delta is split by empty text events",
         {0x80, 0x3C, 0x81, 0x80, 0x80, 0x80, 0x00, 0x00, 0x3C, 0x60},
         cat({ev(0, {0x80, 60, 0}), longest, filler, ev(1, {0x80, 60, 0}), endoftrack()}), ""},
        {"the longest delay",
         {0x80, 0x3C, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x60},
         [] {
             bytes events = ev(0, {0x80, 60, 0});
             for (int i = 0; i < 16; i++) events = cat({events, longest, filler});
             return cat({events, endoftrack(15)});
         }(),
         ""},
        {"the score end's delay flag, and what follows it",
         {0x00, 0x3C, 0xE0, 0x05}, cat({ev(0, {0x80, 60, 0}), endoftrack()}),
         "score length 4 at offset 4 disagrees with the score end at offset 18, which makes the score 3 bytes "
         "long\n"},
    };
    // Each score also with bytes after it in the file, so that even its
    // last events stand where the longest event with its delay fits before
    // the file's end, which the writer takes by another path.
    for (const eventcase& c : cases) {
        for (const bytes& after : {bytes{}, bytes(8, 0x60)}) {
            SCOPED_TRACE(std::string(c.what) + (after.empty() ? "" : ", bytes after the score"));
            const result r = tomidi(cat({musfile(c.score), after}));
            EXPECT_EQ(TONEXLAT_OK, r.status);
            EXPECT_EQ(c.said, r.said);
            EXPECT_EQ("", r.reason);
            EXPECT_EQ(midifile(c.events), r.midi);
        }
    }
}

// A score start away from the end of the instrument list and a score length
// that disagrees with the score end are each one remark.
TEST(MusToMidi, ReadsWhatPlayersRead) {
    const bytes note = {0x10, 0xBC, 0x64, 0x00, 0x3C, 0x60};
    const bytes notemidi = midifile(cat({ev(0, {0x90, 60, 100}), ev(0, {0x80, 60, 0}), endoftrack()}));
    struct leniency {
        const char* what;
        bytes file;
        bytes midi;
        std::string said;
    };
    bytes gap = musfile(cat({{0xAA, 0xBB}, note}));
    setfield(&gap, off_scorestart, 18);
    setfield(&gap, off_scorelen, static_cast<u16>(note.size()));
    // Instrument count 2 puts the list's end at 20, over the score.
    const bytes overlap = withfield(musfile(note), off_instruments, 2);
    const std::vector<leniency> cases = {
        {"score start after the list's end", gap, notemidi,
         "score start 18 at offset 6 disagrees with instrument count 0, whose list ends at 16: the score is "
         "read from offset 18\n"},
        {"score start inside the list", overlap, notemidi,
         "score start 16 at offset 6 disagrees with instrument count 2, whose list ends at 20: the score is "
         "read from offset 16\n"},
        {"score length short of the score end", withfield(musfile(note), off_scorelen, 2), notemidi,
         "score length 2 at offset 4 disagrees with the score end at offset 21, which makes the score 6 bytes "
         "long\n"},
        {"score length past the end of the file", withfield(musfile(note), off_scorelen, 600), notemidi,
         "score length 600 at offset 4 disagrees with the score end at offset 21, which makes the score 6 bytes "
         "long\n"},
        {"a score of its end alone", withfield(musfile({0x60}), off_scorelen, 5), midifile(endoftrack()),
         "score length 5 at offset 4 disagrees with the score end at offset 16, which makes the score 1 byte "
         "long\n"},
        {"bytes after the score", cat({musfile(note), {0x10, 0x3C}}), notemidi, ""},
    };
    for (const leniency& c : cases) {
        SCOPED_TRACE(c.what);
        const result r = tomidi(c.file);
        EXPECT_EQ(TONEXLAT_OK, r.status);
        EXPECT_EQ(c.said, r.said);
        EXPECT_EQ(c.midi, r.midi);
    }
}

// A MUS file large enough to make a track of more than 4 GiB is measured
// first and, when the track would pass the limit, refused without being
// built; here with both bounds lowered, on a score of the longest delays.
TEST(MusToMidi, ATrackTooLongIsRefusedBeforeItIsBuilt) {
    // After the tempo (7 bytes): a release (4), the longest delay as 16 empty
    // text events (16 x 7) and the 15 ticks left before a play note whose
    // volume 200 is clamped (4), the end of track 15 ticks later (4): 131
    // bytes.
    bytes score = {0x80, 0x3C, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0xBC, 0xC8, 0x0F, 0x60};
    bytes mus = musfile(score);
    setfield(&mus, off_scorestart, 16);
    mus = withfield(mus, off_instruments, 1);  // the list would end at 18: a remark
    bytes events = ev(0, {0x80, 60, 0});
    for (int i = 0; i < 16; i++) events = cat({events, longest, filler});
    events = cat({events, ev(15, {0x90, 60, 127}), endoftrack(15)});
    const std::string startremark =
        "score start 16 at offset 6 disagrees with instrument count 1, whose list ends at 18: the score is read "
        "from offset 16\n";
    const std::string clampremark = "volume 200 of the play note at offset 23 is above 127: sent as 127\n";
    struct {
        const char* what;
        std::size_t unmeasured_max;
        u64 tracklen_max;
        tonexlat_status status;
        std::string said;
    } cases[] = {
        {"measured, at the limit", 0, 131, TONEXLAT_OK, startremark + clampremark},
        {"not measured", mus.size(), 131, TONEXLAT_OK, startremark + clampremark},
        {"measured, one byte past the limit", 0, 130, TONEXLAT_CANNOT_CONVERT,
         startremark + "the MIDI track would be 131 bytes long, more than a MIDI file can say\n"},
        {"built, one byte past the limit", mus.size(), 130, TONEXLAT_CANNOT_CONVERT,
         startremark + clampremark + "the MIDI track would be 131 bytes long, more than a MIDI file can say\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string said;
        callctx_t cx = collectinto(&said);
        u8* midi = nullptr;
        std::size_t midilen = 0;
        const tonexlat_status status =
            mus_to_midi_bounded(&cx, mus.data(), mus.size(), c.unmeasured_max, c.tracklen_max, &midi, &midilen);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.said, said);
        if (status == TONEXLAT_OK) {
            EXPECT_EQ(midifile(events), bytes(midi, midi + midilen));
        }
        std::free(midi);
    }
    // Refused unbuilt: not one allocation.
    std::string said;
    callctx_t cx = collectinto(&said);
    cx.failing_allocation = 1;
    u8* midi = nullptr;
    std::size_t midilen = 0;
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, mus_to_midi_bounded(&cx, mus.data(), mus.size(), 0, 130, &midi, &midilen));
    EXPECT_EQ(nullptr, midi);
    // A fault after the limit is passed: the reader's reason, unbuilt.
    bytes broken = musfile({0x80, 0x3C, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x3C, 0x50});
    said.clear();
    EXPECT_EQ(TONEXLAT_NOT_MUS, mus_to_midi_bounded(&cx, broken.data(), broken.size(), 0, 100, &midi, &midilen));
    EXPECT_EQ("musread: event type 5 at offset 25\n", said);
}

TEST(MusToMidi, RefusesWhatNoPlayerReads) {
    struct refusal {
        const char* what;
        bytes file;
        const char* said;
        bool inscore;  // a fault inside the score, before its last bytes
    };
    const std::vector<refusal> cases = {
        {"empty file", {}, "musread: file ends at offset 0, inside the 16-byte header\n", false},
        {"header cut short", {'M', 'U', 'S', 0x1A, 1, 0, 16}, "musread: file ends at offset 7, inside the 16-byte header\n", false},
        {"a MIDI file", smf(0, 96, {endoftrack()}), "musread: wrong magic at offset 0, not \"MUS\" 0x1A\n", false},
        {"score start past the end", withfield(musfile({0x60}), off_scorestart, 18),
         "musread: score start 18 at offset 6 is past the end of the file at 17\n", false},
        {"empty score", musfile({}), "musread: score data runs out at offset 16, before a score end\n", false},
        {"no score end", musfile({0x10, 0xBC, 0x64}), "musread: score data runs out at offset 19, before a score end\n", false},
        {"event type 5", musfile({0x10, 0x3C, 0x50, 0x00, 0x60}), "musread: event type 5 at offset 18\n", true},
        {"event type 7", musfile({0xF0, 0x01, 0x60}), "musread: event type 7 at offset 16\n", true},
        {"system event 15", musfile({0x30, 0x0F, 0x60}), "musread: system event 15 at offset 17 is outside 10 to 14\n", true},
        {"controller 10", musfile({0x40, 0x0A, 0x00, 0x60}),
         "musread: controller number 10 at offset 17 is above 9\n", true},
        {"delay of six bytes", musfile({0x80, 0x3C, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x60}),
         "musread: delay at offset 18 is longer than 5 bytes\n", true},
        {"delay of 2^32", musfile({0x80, 0x3C, 0x90, 0x80, 0x80, 0x80, 0x00, 0x60}),
         "musread: delay at offset 18 is beyond 32 bits\n", true},
    };
    // A fault inside the score is the same with score ends after it in the
    // file, where the writer takes the events before it by another path.
    for (const refusal& c : cases) {
        for (const bool after : {false, true}) {
            if (after && !c.inscore) continue;
            SCOPED_TRACE(std::string(c.what) + (after ? ", score ends after it" : ""));
            const result r = tomidi(after ? cat({c.file, bytes(8, 0x60)}) : c.file);
            EXPECT_EQ(TONEXLAT_NOT_MUS, r.status);
            EXPECT_EQ(c.said, r.said);
            EXPECT_EQ(c.said, r.reason);
            EXPECT_TRUE(r.outnull);
            EXPECT_EQ(0u, r.outlen);
        }
    }
}

namespace {

bool isremark(const std::string& line) {
    return line.rfind("score start ", 0) == 0 || line.rfind("score length ", 0) == 0 ||
           line.rfind("volume ", 0) == 0 || line.rfind("value ", 0) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    if (start != text.size()) out.push_back(text.substr(start));
    return out;
}

// Either a MIDI file that the MIDI reader takes as one track of format 0,
// or exactly one reason from the MUS reader after the remarks.
void expectfileorreason(const bytes& mus) {
    const result r = tomidi(mus);
    const std::vector<std::string> said = lines(r.said);
    ASSERT_TRUE(r.status == TONEXLAT_OK || r.status == TONEXLAT_NOT_MUS) << r.status;
    const std::size_t remarks = r.status == TONEXLAT_OK ? said.size() : said.size() - 1;
    ASSERT_FALSE(r.status == TONEXLAT_NOT_MUS && said.empty()) << "refused without a reason";
    for (std::size_t i = 0; i < remarks; i++) ASSERT_TRUE(isremark(said[i])) << said[i];
    if (r.status == TONEXLAT_OK) {
        ASSERT_EQ("", r.reason);
    }
    if (r.status == TONEXLAT_NOT_MUS) {
        ASSERT_EQ(0u, said.back().rfind("musread: ", 0)) << said.back();
        ASSERT_EQ(said.back() + "\n", r.reason) << "the last message, and it alone, is the reason";
        ASSERT_TRUE(r.outnull && r.outlen == 0);
        return;
    }
    std::string parsesaid;
    callctx_t cx = collectinto(&parsesaid);
    midi_t* song = parsemidi(&cx, r.midi.data(), r.midi.size());
    ASSERT_NE(nullptr, song) << parsesaid;
    EXPECT_EQ("", parsesaid);
    EXPECT_EQ(0, song->mode);
    EXPECT_EQ(1u, song->numtracks);
    freemidi(song);
}

// Two instruments, one event of every kind and delays of one and two bytes.
const bytes sample = {
    'M', 'U', 'S', 0x1A, 27, 0, 20, 0, 1, 0, 0, 0, 2, 0, 0, 0, 25, 0, 135, 0,
    0x40, 0x00, 0x19, 0x10, 0xBC, 0x64, 0x9F, 0xA3, 0x5A, 0x81, 0x0C, 0x00, 0x3C, 0x8F, 0x23, 0x46,
    0x20, 0xC0, 0x40, 0x03, 0x50, 0x10, 0x3E, 0xB0, 0x0B, 0x46, 0x60,
};

std::vector<std::string> filesin(const std::filesystem::path& dir, const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension) out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

const std::filesystem::path top = (std::filesystem::path(TONEXLAT_TEST_DATA) / ".." / "..").lexically_normal();

}  // namespace

// Every cut of the MUS fuzz seeds and of a sample, every value of each
// sample byte, and a few telling values of each seed byte.
TEST(MusToMidi, HostileBytesGiveAFileOrOneReason) {
    std::vector<bytes> files = {sample};
    for (const std::string& seed : filesin(top / "fuzz" / "seeds-mus", ".mus")) files.push_back(readbytes(seed));
    for (const bytes& file : files) {
        const bool everyvalue = file == sample;
        for (std::size_t cut = 0; cut < file.size(); cut++) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            expectfileorreason(bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        }
        for (std::size_t at = 0; at < file.size(); at++) {
            std::vector<u8> values = {0x00, 0x7F, 0x80, 0xFF, static_cast<u8>(file[at] ^ 0x10),
                                      static_cast<u8>(file[at] ^ 0x80)};
            if (everyvalue) {
                values.clear();
                for (int v = 0; v < 256; v++) values.push_back(static_cast<u8>(v));
            }
            for (u8 v : values) {
                SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(v));
                bytes changed = file;
                changed[at] = v;
                expectfileorreason(changed);
            }
        }
    }
}

TEST(MusToMidi, EveryAllocationFailingInTurn) {
    // Delays so long that the file outgrows its first block.
    bytes score;
    for (int i = 0; i < 40; i++) score.insert(score.end(), {0x80, 0x3C, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F});
    score.push_back(0x60);
    const bytes mus = musfile(score);
    const result clean = tomidi(mus);
    ASSERT_EQ(TONEXLAT_OK, clean.status);
    u64 allocations = 0;
    for (u64 failing = 1;; failing++) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        std::string said;
        callctx_t cx = collectinto(&said);
        cx.failing_allocation = failing;
        u8 unset;
        u8* midi = &unset;
        std::size_t len = 1;
        const tonexlat_status status = mus_to_midi(&cx, mus.data(), mus.size(), &midi, &len);
        if (status == TONEXLAT_OK) {
            EXPECT_EQ(clean.midi, bytes(midi, midi + len));
            std::free(midi);
            allocations = cx.allocations;
            break;
        }
        EXPECT_EQ(TONEXLAT_OUT_OF_MEMORY, status);
        EXPECT_EQ(nullptr, midi);
        EXPECT_EQ(0u, len);
        EXPECT_NE(std::string::npos, said.find(": failed on ")) << said;
        EXPECT_EQ(1u, lines(said).size()) << said;
    }
    EXPECT_GT(allocations, 1u) << "the file must grow for the test to reach the growth";
}

TEST(MusToMidi, ArgumentsAreChecked) {
    const bytes mus = musfile({0x60});
    void* out = nullptr;
    std::size_t len = 7;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_mus_to_midi(nullptr, 1, &out, &len, nullptr, nullptr));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_mus_to_midi(mus.data(), mus.size(), nullptr, &len, nullptr, nullptr));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_mus_to_midi(mus.data(), mus.size(), &out, nullptr, nullptr, nullptr));
    // No bytes at all is a file too short for its header.
    std::string said;
    EXPECT_EQ(TONEXLAT_NOT_MUS, tonexlat_mus_to_midi(nullptr, 0, &out, &len, appendmessage, &said));
    EXPECT_EQ("musread: file ends at offset 0, inside the 16-byte header\n", said);
    // Null as the message function discards the messages.
    EXPECT_EQ(TONEXLAT_OK, tonexlat_mus_to_midi(mus.data(), mus.size(), &out, &len, nullptr, nullptr));
    EXPECT_EQ(midifile(endoftrack()), bytes(static_cast<u8*>(out), static_cast<u8*>(out) + len));
    tonexlat_free(out);
}

/* ---- the fixed point ---- */

namespace {

bool convert(const bytes& midi, bytes* mus) {
    void* out;
    std::size_t len;
    if (tonexlat_convert(midi.data(), midi.size(), &out, &len, nullptr, nullptr) != TONEXLAT_OK) return false;
    mus->assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
    tonexlat_free(out);
    return true;
}

// The MUS file that tonexlat makes of `midi` comes back from its MIDI form
// without a remark. False when tonexlat does not convert `midi`.
bool expectfixedpoint(const bytes& midi, const std::string& what) {
    bytes mus;
    if (!convert(midi, &mus)) return false;
    const result back = tomidi(mus);
    EXPECT_EQ(TONEXLAT_OK, back.status) << what;
    EXPECT_EQ("", back.said) << what;
    bytes again;
    EXPECT_TRUE(convert(back.midi, &again)) << what << ": tonexlat refuses the MIDI form";
    if (again == mus) return true;
    std::size_t at = 0;
    while (at < mus.size() && at < again.size() && mus[at] == again[at]) at++;
    ADD_FAILURE() << what << ": the MUS file of " << mus.size() << " bytes comes back as " << again.size()
                  << " bytes, first different at offset " << at;
    return true;
}

u8 pick(std::mt19937& rng, u32 n) { return static_cast<u8>(rng() % n); }

u32 randomdelta(std::mt19937& rng) {
    switch (rng() % 40) {
    case 0: return rng() % 0x0FFFFFFF;
    case 1: case 2: return rng() % 100000;
    default: return rng() % 3 == 0 ? 0 : rng() % 200;
    }
}

// One event of any kind the reader takes, on any channel, with any data.
bytes randomevent(std::mt19937& rng) {
    static const u8 controllers[] = {0, 1, 7, 10, 11, 32, 64, 67, 91, 93, 120, 121, 123, 126, 127, 5, 100};
    const u32 delta = randomdelta(rng);
    const u8 channel = pick(rng, 16);
    switch (rng() % 12) {
    case 0: case 1: case 2: return ev(delta, {static_cast<u8>(0x90 | channel), pick(rng, 128), pick(rng, 128)});
    case 3: case 4: return ev(delta, {static_cast<u8>(0x80 | channel), pick(rng, 128), pick(rng, 4)});
    case 5: return ev(delta, {static_cast<u8>(0xB0 | channel), controllers[rng() % sizeof controllers], pick(rng, 128)});
    case 6: return ev(delta, {static_cast<u8>(0xC0 | channel), pick(rng, 128)});
    case 7: return ev(delta, {static_cast<u8>(0xE0 | channel), pick(rng, 128), pick(rng, 128)});
    case 8: return ev(delta, {static_cast<u8>((rng() % 2 ? 0xA0 : 0xD0) | channel), pick(rng, 128), 0});
    case 9: return meta(delta, 0x51, {pick(rng, 16), pick(rng, 255), pick(rng, 255)});
    case 10: return meta(delta, 0x01, {'x'});
    default: return cat({varlen(delta), {0xF0, 0x01, 0xF7}});
    }
}

// A song of format 0 or 1 timed in quarter notes or SMPTE frames. Half of
// them start with a note at time 0, the others with whatever comes, often
// after a delay, which tonexlat carries on a silent release.
bytes randomsong(std::mt19937& rng) {
    static const u16 divisions[] = {96, 70, 480, 1, 0x7FFF, 0xE728, 0xE250, 0xE350, 0xE801};
    const u16 division = divisions[rng() % (sizeof divisions / sizeof divisions[0])];
    const u32 tracks = rng() % 3 == 0 ? 1 + rng() % 4 : 1;
    std::vector<bytes> bodies;
    for (u32 t = 0; t < tracks; t++) {
        bytes body = t == 0 && rng() % 2 ? ev(0, {static_cast<u8>(0x90 | pick(rng, 16)), 60, 100}) : bytes{};
        const u32 events = rng() % 300;
        for (u32 i = 0; i < events; i++) body = cat({body, randomevent(rng)});
        bodies.push_back(cat({body, endoftrack(randomdelta(rng))}));
    }
    return smf(tracks == 1 ? 0 : 1, division, bodies);
}

}  // namespace

TEST(FixedPoint, FilesInTheTree) {
    std::vector<std::string> inputs;
    for (const char* dir : {"tests/data/roundtrip", "examples", "fuzz/seeds", "fuzz/seeds-limit"})
        for (const std::string& file : filesin(top / dir, ".mid")) inputs.push_back(file);
    std::size_t converted = 0;
    for (const std::string& input : inputs) converted += expectfixedpoint(readbytes(input), input);
    EXPECT_EQ(inputs.size() - 1, converted) << "all but the format-2 seed convert";
}

TEST(FixedPoint, GeneratedSongs) {
    std::size_t converted = 0;
    for (u32 seed = 1; seed <= 1000; seed++) {
        std::mt19937 rng(seed);
        converted += expectfixedpoint(randomsong(rng), "song of seed " + std::to_string(seed));
    }
    EXPECT_GT(converted, 500u) << "most generated songs must convert for the test to mean anything";
}

TEST(FixedPoint, GameMusic) {
    std::string missing;
    const std::vector<gamefile> songs = gamefiles(&missing);
    ASSERT_EQ("", missing);
    for (const gamefile& song : songs) EXPECT_TRUE(expectfixedpoint(song.midi, song.name)) << "does not convert";
}
