// The format-1 merge: order and timing of the merged track, ownership of its
// payloads, refusals, and whole format-1 files through tonexlat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "midibytes.h"
#include "mergecases.h"
#include "messages.h"
#include "midiin/midimerge.h"
#include "muscheck.h"
#include "midiin/parsemidi.h"
#include "runtool.h"
#include "songs.h"

namespace {

using namespace mergeevents;

using songptr = std::unique_ptr<midi_t, decltype(&freemidi)>;

songptr own(midi_t* m) { return songptr(m, &freemidi); }

songptr buildsong(int mode, const std::vector<flattrack>& tracks) {
    return own(makesong(mode, 0, 96, tracks));
}

/* ---- order and timing ---- */

// Beyond the cases of any file: what only a song built in memory holds.
std::vector<mergecase> ordercases() {
    std::vector<mergecase> cases = sharedmergecases();
    const mergecase songonly[] = {
        {"empty_track_never_ends_so_every_end_is_dropped",
         {{}, {on(0, 0, 60), eot(5, 1)}},
         {on(0, 0, 60)}},
        {"wait_of_2_pow_31_minus_1_is_never_taken",
         {{on(0, 0, 60), eot(0x7FFFFFFF, 0)}, {on(0, 1, 62), eot(0, 1)}},
         {on(0, 0, 60), on(0, 1, 62)}},
        {"wait_just_below_2_pow_31_minus_1_is_taken",
         {{on(0, 0, 60), eot(0x7FFFFFFE, 0)}, {on(0, 1, 62), eot(0, 1)}},
         {on(0, 0, 60), on(0, 1, 62), eot(0x7FFFFFFE, 0)}},
        {"long_wait_is_taken_once_other_tracks_move_time",
         {{on(0, 0, 60), off(0x80000000u, 0, 60)}, {on(0, 1, 62), off(10, 1, 62)}},
         {on(0, 0, 60), on(0, 1, 62), off(10, 1, 62), off(0x7FFFFFF6, 0, 60)}},
    };
    cases.insert(cases.end(), std::begin(songonly), std::end(songonly));
    return cases;
}

class MergeOrder : public testing::TestWithParam<mergecase> {};

TEST_P(MergeOrder, MergedTrackHoldsEventsInTimeOrder) {
    const mergecase& c = GetParam();
    songptr in = buildsong(1, c.tracks);
    songptr out = own(mergemode1(discard(), in.get()));
    ASSERT_NE(nullptr, out.get());
    ASSERT_EQ(1u, out->numtracks);
    EXPECT_EQ(c.merged, flatten(out->tracks[0]));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeOrder, testing::ValuesIn(ordercases()),
                         [](const testing::TestParamInfo<mergecase>& i) { return i.param.name; });

// More than one growth step of the merged array, interleaved from three tracks.
TEST(Merge, LongTracksInterleaveAcrossGrowthSteps) {
    std::vector<flattrack> tracks(3);
    flattrack expected;
    for (int n = 0; n < 150; n++) {
        for (int t = 0; t < 3; t++) {
            const u32 gap = n == 0 ? static_cast<u32>(t) : 3;
            tracks[static_cast<std::size_t>(t)].push_back(on(gap, t, n % 128));
            expected.push_back(on(n == 0 && t == 0 ? 0 : 1, t, n % 128));
        }
    }
    for (int t = 0; t < 3; t++) tracks[static_cast<std::size_t>(t)].push_back(eot(0, static_cast<u8>(t)));
    expected.push_back(eot(0, 2));
    songptr in = buildsong(1, tracks);
    songptr out = own(mergemode1(discard(), in.get()));
    ASSERT_NE(nullptr, out.get());
    EXPECT_EQ(expected, flatten(out->tracks[0]));
}

// Random songs that also hold what no parsed file does: empty tracks, no end
// or several ends in a track, events after an end, waits of 2^31 ticks and more.
std::vector<flattrack> randomsong(std::mt19937& rng) {
    auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
    std::vector<flattrack> tracks(1 + pick(pick(4) == 0 ? 40 : 8));
    for (std::size_t t = 0; t < tracks.size(); t++) {
        const u32 len = pick(5) == 0 ? 0 : 1 + pick(pick(3) == 0 ? 300 : 20);
        for (u32 i = 0; i < len; i++) {
            u32 delta = pick(3) == 0 ? 0 : pick(6);
            if (pick(40) == 0) delta = pick(100000);
            if (pick(200) == 0) delta = 0x7FFFFFF0u + pick(32);
            if (pick(400) == 0) delta = 0xFFFFFFF0u + pick(16);
            const bool last = i + 1 == len;
            if ((last && pick(10) != 0) || pick(60) == 0)
                tracks[t].push_back(eot(delta, static_cast<u8>(t)));
            else
                tracks[t].push_back(on(delta, static_cast<int>(t % 16), static_cast<int>(i % 128)));
        }
    }
    return tracks;
}

TEST(Merge, GivesTheResultOfAFullScanOnRandomSongs) {
    for (u32 seed = 1; seed <= 3000; seed++) {
        std::mt19937 rng(seed);
        songptr in = buildsong(1, randomsong(rng));
        songptr out = own(mergemode1(discard(), in.get()));
        ASSERT_NE(nullptr, out.get());
        ASSERT_EQ(plainmerge(in.get()), flatten(out->tracks[0])) << "seed " << seed;
    }
}

/* ---- the merged song as a whole ---- */

TEST(Merge, ResultIsAOneTrackFormat0SongWithTheInputsDivision) {
    // SMPTE division: 25 frames per second, 40 ticks per frame.
    const bytes file = smf(1, 0xE728, {cat({ev(0, {0x90, 60, 100}), endoftrack(10)}),
                                       cat({ev(5, {0x91, 62, 100}), endoftrack(1)})});
    songptr in = own(parsemidi(discard(), file.data(), file.size()));
    ASSERT_NE(nullptr, in.get());
    songptr out = own(mergemode1(discard(), in.get()));
    ASSERT_NE(nullptr, out.get());
    EXPECT_EQ(0, out->mode);
    EXPECT_EQ(1u, out->numtracks);
    EXPECT_EQ(25, out->smpte_fps);
    EXPECT_EQ(40, out->timing);
    EXPECT_EQ(3u, out->tracks[0].numevents);
}

TEST(Merge, RefusesWhatIsNotAFormat1Song) {
    const flattrack track = {on(0, 0, 60), eot(0, 0)};
    for (int mode : {0, 2}) {
        songptr in = buildsong(mode, {track, track});
        std::string err;
        callctx_t cx = collectinto(&err);
        EXPECT_EQ(nullptr, mergemode1(&cx, in.get())) << "mode " << mode;
        EXPECT_EQ("", err);
    }
    std::string err;
    callctx_t cx = collectinto(&err);
    EXPECT_EQ(nullptr, mergemode1(&cx, nullptr));
    EXPECT_EQ("", err);
}

// Every payload kind the parser makes, on two tracks.
const bytes payloadfile =
    smf(1, 96,
        {cat({meta(0, 0x03, {'l', 'e', 'a', 'd'}), bytes{0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},
              ev(4, {0x90, 60, 100}), endoftrack(0)}),
         cat({meta(2, 0x01, {'h', 'i'}), bytes{0x00, 0xF7, 0x02, 0x43, 0x10},
              meta(3, 0x2F, {0xAA, 0xBB})})});

std::vector<flattrack> flattenall(const midi_t* m) {
    std::vector<flattrack> out;
    for (u32 i = 0; i < m->numtracks; i++) out.push_back(flatten(m->tracks[i]));
    return out;
}

std::set<const u8*> payloadblocks(const midi_t* m) {
    std::set<const u8*> out;
    for (u32 i = 0; i < m->numtracks; i++)
        for (u32 j = 0; j < m->tracks[i].numevents; j++)
            if (m->tracks[i].events[j].len) out.insert(m->tracks[i].events[j].data);
    return out;
}

TEST(Merge, LeavesTheInputAsItWasAndSharesNoPayload) {
    songptr in = own(parsemidi(discard(), payloadfile.data(), payloadfile.size()));
    ASSERT_NE(nullptr, in.get());
    const std::vector<flattrack> before = flattenall(in.get());
    const std::set<const u8*> inblocks = payloadblocks(in.get());

    songptr out = own(mergemode1(discard(), in.get()));
    ASSERT_NE(nullptr, out.get());
    EXPECT_EQ(before, flattenall(in.get()));
    EXPECT_EQ(inblocks, payloadblocks(in.get()));
    for (const u8* p : payloadblocks(out.get())) EXPECT_EQ(0u, inblocks.count(p));
}

// The driver releases the format-1 song straight after the merge; under the
// sanitizers a shared payload shows up here as a use after free.
TEST(Merge, PayloadsOutliveTheInputSong) {
    const flattrack expected = {
        {0, event_meta, 15, 0x03, 0, {'l', 'e', 'a', 'd'}},
        {0, event_sysex, 0, 0, 0, {0x7E, 0x7F, 0xF7}},
        {2, event_meta, 15, 0x01, 0, {'h', 'i'}},
        {0, event_sysex_div, 7, 0, 0, {0x43, 0x10}},
        {2, event_noteon, 0, 60, 100, {}},
        {1, event_meta, 15, meta_endoftrack, 0, {0xAA, 0xBB}},
    };
    midi_t* in = parsemidi(discard(), payloadfile.data(), payloadfile.size());
    ASSERT_NE(nullptr, in);
    songptr out = own(mergemode1(discard(), in));
    freemidi(in);
    ASSERT_NE(nullptr, out.get());
    EXPECT_EQ(expected, flatten(out->tracks[0]));

    // And the other way round: the input stays whole after the merged song goes.
    songptr in2 = own(parsemidi(discard(), payloadfile.data(), payloadfile.size()));
    ASSERT_NE(nullptr, in2.get());
    const std::vector<flattrack> before = flattenall(in2.get());
    freemidi(mergemode1(discard(), in2.get()));
    EXPECT_EQ(before, flattenall(in2.get()));
}

/* ---- whole files through tonexlat ---- */

const std::string merging = "merging tracks on type 1 file\n";

// "" when the tool's output is a well-formed MUS file.
std::string checkmus(const std::string& out) {
    return muscheck(reinterpret_cast<const u8*>(out.data()), out.size());
}

bytes noteon(u32 delta, u8 ch, u8 key, u8 vel) {
    return ev(delta, {static_cast<u8>(0x90 | ch), key, vel});
}
bytes noteoff(u32 delta, u8 ch, u8 key) { return ev(delta, {static_cast<u8>(0x80 | ch), key, 0}); }
bytes tempometa(u32 delta) { return meta(delta, 0x51, {0x07, 0xA1, 0x20}); }

TEST(MergeTool, Format1FileBecomesTheExpectedMusFile) {
    // 70 ticks per quarter note at the default tempo: one MIDI tick is one MUS tick.
    const bytes file = smf(1, 70,
                           {cat({meta(0, 0x03, {'c'}), tempometa(0), endoftrack(0)}),
                            cat({ev(0, {0xC0, 5}), noteon(0, 0, 60, 100), noteoff(20, 0, 60),
                                 endoftrack(0)}),
                            cat({noteon(10, 9, 35, 90), noteon(10, 9, 35, 0), endoftrack(0)})});
    const bytes mus = {
        0x4D, 0x55, 0x53, 0x1A, 0x10, 0x00, 0x14, 0x00,  // magic, score length 16, start 20
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 1 primary channel, 2 instruments
        0x05, 0x00, 0x87, 0x00,                          // instruments 5 and 135
        0x40, 0x00, 0x05,                                // program 5 on channel 0
        0x90, 0xBC, 0x64, 0x0A,                          // key 60 at volume 100, 10 ticks
        0x9F, 0xA3, 0x5A, 0x0A,                          // percussion key 35 at 90, 10 ticks
        0x00, 0x3C,                                      // key 60 released at tick 20
        0x0F, 0x23,                                      // key 35 released at tick 20
        0x60,                                            // score end
    };
    const runresult r = tonexlat({"-", "-"}, file);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(merging + "unneeded meta event stripped\n", r.err);
    EXPECT_EQ(std::string(mus.begin(), mus.end()), r.out);
    EXPECT_EQ("", checkmus(r.out));
}

// Format-1 files against MUS files written out by hand, so that a fault in
// the converter cannot cancel out as it would against its own conversion.
struct filecase {
    const char* name;
    u16 division;
    std::vector<bytes> tracks;
    std::string err;  // after the merge's own line
    bytes mus;
};

const filecase filecases[] = {
    // MUS channels go out in order of first use, so a wrong order renumbers
    // them. 70 ticks per quarter note: one MIDI tick is one MUS tick until
    // the conductor's tempo of 1,000,000 us at tick 140 makes it two.
    {"channels_numbered_in_merged_order",
     70,
     {cat({tempometa(0), meta(0, 0x03, {'t'}), meta(140, 0x51, {0x0F, 0x42, 0x40}), endoftrack(0)}),
      cat({noteon(0, 4, 60, 100), ev(35, {0xB4, 7, 90}), noteoff(35, 4, 60), noteon(70, 4, 62, 100),
           noteoff(70, 4, 62), endoftrack(0)}),
      cat({noteon(0, 2, 48, 80), ev(0, {0xD2, 64}), noteoff(105, 2, 48), noteon(35, 9, 38, 127),
           noteoff(35, 9, 38), endoftrack(0)})},
     "unneeded meta event stripped\nchannel aftertouch event lost\n",
     {
         0x4D, 0x55, 0x53, 0x1A, 0x1D, 0x00, 0x12, 0x00,  // magic, score length 29, start 18
         0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 2 primary channels, 1 instrument
         0x8A, 0x00,                                      // percussion key 38
         0x10, 0xBC, 0x64,                                // MIDI 4 is MUS 0: key 60 at 100
         0x91, 0xB0, 0x50, 0x23,                          // MIDI 2 is MUS 1: key 48 at 80, 35 ticks
         0xC0, 0x03, 0x5A, 0x23,                          // volume 90 on MUS 0, 35 ticks
         0x80, 0x3C, 0x23,                                // key 60 released, 35 ticks
         0x81, 0x30, 0x23,                                // key 48 released, 35 ticks
         0x10, 0x3E,                                      // key 62 at the same volume
         0x9F, 0xA6, 0x7F, 0x46,                          // percussion key 38 at 127, 70 ticks
         0x8F, 0x26, 0x46,                                // key 38 released, 70 ticks
         0x00, 0x3E,                                      // key 62 released
         0x60,                                            // score end
     }},
    // 25 frames per second, 40 ticks per frame: a MIDI tick is 0.14 MUS
    // ticks, so ticks 0, 5, 10, 15, 20, 30 and 35 fall in MUS ticks 0, 0, 1,
    // 2, 2, 4 and 4. Running status within each track.
    {"smpte_division_and_running_status",
     0xE728,
     {bytes{0x00, 0x90, 60, 100, 10, 62, 100, 10, 60, 0, 10, 62, 0, 0x00, 0xFF, 0x2F, 0x00},
      cat({tempometa(0), bytes{0x05, 0x91, 64, 80, 10, 64, 0}, endoftrack(20)})},
     "ignoring meta event tempo on SMPTE midi file\n",
     {
         0x4D, 0x55, 0x53, 0x1A, 0x12, 0x00, 0x10, 0x00,  // magic, score length 18, start 16
         0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 2 primary channels, no instruments
         0x10, 0xBC, 0x64,                                // key 60 at 100 on MUS 0
         0x91, 0xC0, 0x50, 0x01,                          // key 64 at 80 on MUS 1, 1 tick
         0x90, 0x3E, 0x01,                                // key 62 at the same volume, 1 tick
         0x01, 0x40,                                      // key 64 released
         0x80, 0x3C, 0x02,                                // key 60 released, 2 ticks
         0x00, 0x3E,                                      // key 62 released
         0x60,                                            // score end
     }},
};

void PrintTo(const filecase& c, std::ostream* os) { *os << c.name; }

class MergeFile : public testing::TestWithParam<filecase> {};

TEST_P(MergeFile, ConvertsToTheHandWrittenMusFile) {
    const filecase& c = GetParam();
    const runresult r = tonexlat({"-", "-"}, smf(1, c.division, c.tracks));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(merging + c.err, r.err);
    EXPECT_EQ(std::string(c.mus.begin(), c.mus.end()), r.out);
    EXPECT_EQ("", checkmus(r.out));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeFile, testing::ValuesIn(filecases),
                         [](const testing::TestParamInfo<filecase>& i) { return i.param.name; });

TEST(MergeTool, OnlyFormat1FilesAreMerged) {
    const std::vector<bytes> tracks = {cat({noteon(0, 0, 60, 100), endoftrack(0)})};
    const runresult zero = tonexlat({"-", "-"}, smf(0, 96, tracks));
    EXPECT_EQ(0, zero.status);
    EXPECT_EQ("", zero.err);
    EXPECT_EQ("", checkmus(zero.out));

    const runresult two = tonexlat({"-", "-"}, smf(2, 96, tracks));
    EXPECT_EQ(1, two.status);
    EXPECT_EQ("convert_midi: can't render mode 2\n", two.err);
    EXPECT_EQ("", two.out);
}

}  // namespace
