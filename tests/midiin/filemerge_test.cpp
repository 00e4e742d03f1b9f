// The merge of a scanned file's tracks, which the converter takes its events
// from: the merged track of whole files against merges written out by
// hand, and against the plain merge of the parsed song on random files.
#include "midiin/filemerge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mergecases.h"
#include "messages.h"
#include "midibytes.h"
#include "songs.h"

namespace {

using namespace mergeevents;

// The bytes of one event; in running status, a channel event of the same
// kind and channel as the channel event before it leaves its status out.
bytes eventbytes(const flat& f, bool runningstatus, u8* laststatus) {
    if (f.type == event_meta) return meta(f.delta, static_cast<u8>(f.param1), f.payload);
    const u8 status = static_cast<u8>(0x80 | f.type << 4 | f.channel);
    bytes data = {static_cast<u8>(f.param1)};
    if (f.type != event_programchange && f.type != event_channelaftertouch) data.push_back(static_cast<u8>(f.param2));
    const bool repeated = runningstatus && status == *laststatus;
    *laststatus = status;
    bytes out = varlen(f.delta);
    if (!repeated) out.push_back(status);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bytes format1(const std::vector<flattrack>& tracks, bool runningstatus = false) {
    std::vector<bytes> bodies;
    for (const flattrack& t : tracks) {
        bytes body;
        u8 laststatus = 0;
        for (const flat& f : t) {
            const bytes b = eventbytes(f, runningstatus, &laststatus);
            body.insert(body.end(), b.begin(), b.end());
        }
        bodies.push_back(body);
    }
    return smf(1, 96, bodies);
}

// The merged track of the file's tracks, each event with its delta there.
flattrack mergefile(const bytes& file) {
    songscan_t scan;
    EXPECT_EQ(1, scanmidi(discard(), file.data(), file.size(), &scan));
    filemerge_t merge;
    EXPECT_EQ(1, filemerge_open(discard(), &merge, &scan, scan.numtracks));
    flattrack out;
    event_t e{};
    u32 delta;
    while (filemerge_next(&merge, &e, &delta))
        out.push_back({delta, e.type, e.channel, e.param1, e.param2, bytes(e.data, e.data + e.len)});
    filemerge_close(&merge);
    freescan(&scan);
    return out;
}

class FileMergeOrder : public testing::TestWithParam<mergecase> {};

TEST_P(FileMergeOrder, MergedTrackHoldsEventsInTimeOrder) {
    const mergecase& c = GetParam();
    for (const bool runningstatus : {false, true}) {
        SCOPED_TRACE(runningstatus ? "running status" : "a status byte each");
        EXPECT_EQ(c.merged, mergefile(format1(c.tracks, runningstatus)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileMergeOrder, testing::ValuesIn(sharedmergecases()),
                         [](const testing::TestParamInfo<mergecase>& i) { return i.param.name; });

// Songs that a file can hold (each track ends with its one end of track, no
// delta beyond 28 bits): many tracks on one tick, chords, long and longest
// deltas, texts among the notes.
std::vector<flattrack> randomsong(std::mt19937& rng) {
    auto pick = [&rng](u32 n) { return static_cast<u32>(rng() % n); };
    std::vector<flattrack> tracks(1 + pick(pick(4) == 0 ? 70 : 10));
    for (std::size_t t = 0; t < tracks.size(); t++) {
        const u32 len = pick(pick(3) == 0 ? 200 : 20);
        for (u32 i = 0; i < len; i++) {
            u32 delta = pick(3) == 0 ? 0 : pick(6) * 24;
            if (pick(40) == 0) delta = pick(100000);
            if (pick(300) == 0) delta = 0x0FFFFFFF - pick(4);
            const int ch = static_cast<int>((t + pick(2)) % 16);
            if (pick(30) == 0)
                tracks[t].push_back(text(delta, "t"));
            else
                tracks[t].push_back(pick(2) ? on(delta, ch, static_cast<int>(i % 128)) : off(delta, ch, 60));
        }
        tracks[t].push_back(eot(pick(4) == 0 ? pick(500) : 0, static_cast<u8>(t)));
    }
    return tracks;
}

TEST(FileMerge, GivesThePlainMergeOfTheParsedSongOnRandomFiles) {
    for (u32 seed = 1; seed <= 2000; seed++) {
        std::mt19937 rng(seed);
        const bytes file = format1(randomsong(rng), seed % 2 == 0);
        midi_t* song = parsemidi(discard(), file.data(), file.size());
        ASSERT_NE(nullptr, song) << "seed " << seed;
        const flattrack want = plainmerge(song);
        freemidi(song);
        ASSERT_EQ(want, mergefile(file)) << "seed " << seed;
    }
}

// A queued track's key holds its next event's tick modulo 2^48: keys on
// either side of a multiple of 2^48 order as their ticks do.
TEST(FileMerge, KeysOrderAcrossTheirWrap) {
    constexpr u64 wrap = u64{1} << 48;
    auto key = [](u64 tick, u64 track) { return tick << merge_track_bits | track; };
    struct keycase {
        u64 tick, track, latertick, latertrack;
    };
    const keycase cases[] = {
        {wrap - 1, 7, wrap, 0},
        {wrap - 5, 0, wrap + 0x0FFFFFF0, 3},
        {3 * wrap - 1, 2, 3 * wrap - 1, 3},
        {5 * wrap + 10, 9, 5 * wrap + 11, 1},
    };
    for (const keycase& c : cases) {
        const u64 first = key(c.tick, c.track), later = key(c.latertick, c.latertrack);
        EXPECT_TRUE(merge_before(first, later)) << c.tick << " " << c.latertick;
        EXPECT_FALSE(merge_before(later, first)) << c.tick << " " << c.latertick;
    }
}

}  // namespace
