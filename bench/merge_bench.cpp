// Speed of the format-1 merge on a typical large song and on files with very
// many short tracks (the header allows 65535), parsed and merged in process.
//
//   merge_bench                          Google Benchmark figures; the "merge"
//                                        runs time mergemode1 alone, the
//                                        "parse_merge" runs parsemidi as well
//   merge_bench --write-tracks N FILE    writes the file of N short tracks
//   merge_bench --write-song FILE        writes the 16-track song
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/callctx.h"
#include "midiin/midimerge.h"
#include "midiin/parsemidi.h"

// The benchmarks measure the work, not the messages: they are discarded.
static callctx_t quiet = callctx_make(nullptr, nullptr);

using bytes = std::vector<u8>;

constexpr u32 song_tracks = 16;
constexpr u32 song_events = 60000;  // end-of-track events included
constexpr u16 division = 96;
constexpr u8 noteon = 0x90;

// High byte first, as MIDI files store numbers. Bits above the low 16 are lost, so 65536 would be
// written as 0.
static void put16(bytes& out, u32 v) {
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v));
}

static void put32(bytes& out, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(v >> shift));
}

// Seven bits a byte, highest group first, with bit 7 set on all but the last. The groups are
// collected lowest first and written back in reverse: 200 gives 0x48 and 0x01, written as 0x81
// 0x48. Five bytes are enough for 32 bits, and the do-while makes 0 still yield one byte.
static void putvarlen(bytes& out, u32 v) {
    u8 enc[5];
    int n = 0;
    do {
        enc[n++] = static_cast<u8>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<u8>(enc[--n] | 0x80));
    out.push_back(enc[0]);
}

static bytes format1(const std::vector<bytes>& tracks) {
    bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    // The count isn't checked here: the range test in main and the largest entry in trackcounts
    // keep it within 16 bits.
    put16(out, static_cast<u32>(tracks.size()));
    put16(out, division);
    for (const bytes& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, static_cast<u32>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

static void putendoftrack(bytes& t, u32 delta) {
    putvarlen(t, delta);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
}

// Sixteen tracks of notes in running status, one channel each, the notes of
// different tracks falling on different ticks and sometimes on the same one.
static bytes bigsong() {
    std::vector<bytes> tracks(song_tracks);
    // 60000 / 16 - 1 = 3749 note events a track: the opening one and 3748 from the loop. With its
    // end-of-track event a track has 3750, and the song exactly 60000.
    const u32 perchannel = song_events / song_tracks - 1;
    for (u32 t = 0; t < song_tracks; t++) {
        bytes& b = tracks[t];
        // The track number becomes the channel in the low four bits, so more than 16 tracks would
        // spill into the message type.
        b.insert(b.end(), {0x00, static_cast<u8>(noteon | t), 60, 100});
        for (u32 i = 1; i < perchannel; i++) {
            // Delays are 0 to 23 ticks. In track 1, i = 1 gives 10 and i = 3 gives 24 % 24 = 0, an
            // event on the same tick as the one before.
            putvarlen(b, (i * 7 + t * 3) % 24);
            b.push_back(static_cast<u8>(36 + (i + t) % 48));
            // A note-on with velocity 0 counts as a note-off, so the track's single status byte
            // serves both.
            b.push_back(i % 2 ? 0 : 100);
        }
        putendoftrack(b, 0);
    }
    return format1(tracks);
}

// A note on, its note off and the end of the track, a few ticks apart.
static bytes manytracks(u32 n) {
    std::vector<bytes> tracks(n);
    for (u32 t = 0; t < n; t++) {
        bytes& b = tracks[t];
        const u8 status = static_cast<u8>(noteon | (t % 16));
        // Every delay is below 128 and takes one byte, so each track is 11 bytes and three events,
        // and the file grows evenly with n. Track 8 waits 1 tick, plays key 48, releases it 13
        // ticks later and ends 2 ticks after that.
        putvarlen(b, t % 7);
        b.insert(b.end(), {status, static_cast<u8>(40 + t % 40), 100});
        putvarlen(b, 10 + t % 5);
        b.insert(b.end(), {static_cast<u8>(40 + t % 40), 0});
        putendoftrack(b, t % 3);
    }
    return format1(tracks);
}

static u64 eventcount(const midi_t* m) {
    u64 n = 0;
    for (u32 i = 0; i < m->numtracks; i++) n += m->tracks[i].numevents;
    return n;
}

static void report(benchmark::State& state, const bytes& file, const midi_t* m) {
    state.counters["tracks"] = m->numtracks;
    state.counters["events"] = static_cast<double>(eventcount(m));
    state.counters["file_KB"] = static_cast<double>(file.size()) / 1024.0;
    // The two flags turn the count into seconds per input event, comparable between files of
    // different sizes.
    state.counters["per_event"] = benchmark::Counter(
        static_cast<double>(eventcount(m)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

static void mergeonly(benchmark::State& state, const bytes& file) {
    midi_t* in = parsemidi(&quiet, file.data(), file.size());
    if (!in) {
        state.SkipWithError("fixture does not parse");
        return;
    }
    for (auto _ : state) {
        // The same parsed song is merged in each iteration, so this relies on the merge leaving
        // its input intact. Freeing the result is timed too.
        midi_t* out = mergemode1(&quiet, in);
        benchmark::DoNotOptimize(out);
        freemidi(out);
    }
    // Must come before the song is freed, as report reads its tracks.
    report(state, file, in);
    freemidi(in);
}

static void parseandmerge(benchmark::State& state, const bytes& file) {
    // Shows before timing that the file parses, and stays alive to give report its counts, since
    // the loop frees its own songs.
    midi_t* probe = parsemidi(&quiet, file.data(), file.size());
    if (!probe) {
        state.SkipWithError("fixture does not parse");
        return;
    }
    for (auto _ : state) {
        midi_t* in = parsemidi(&quiet, file.data(), file.size());
        midi_t* out = mergemode1(&quiet, in);
        benchmark::DoNotOptimize(out);
        freemidi(in);
        freemidi(out);
    }
    report(state, file, probe);
    freemidi(probe);
}

static void BM_merge_song16(benchmark::State& state) {
    // Google Benchmark may call this function several times while it settles the iteration count;
    // static builds the song once.
    static const bytes file = bigsong();
    mergeonly(state, file);
}

static void BM_parse_merge_song16(benchmark::State& state) {
    static const bytes file = bigsong();
    parseandmerge(state, file);
}

static void BM_merge_tracks(benchmark::State& state) {
    const bytes file = manytracks(static_cast<u32>(state.range(0)));
    mergeonly(state, file);
    // The fit requested by Complexity() in trackcounts needs this size for each run.
    state.SetComplexityN(state.range(0));
}

static void BM_parse_merge_tracks(benchmark::State& state) {
    const bytes file = manytracks(static_cast<u32>(state.range(0)));
    parseandmerge(state, file);
    state.SetComplexityN(state.range(0));
}

static void trackcounts(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 2000, 5000, 10000, 20000, 40000, 65535}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Complexity();
}

BENCHMARK(BM_merge_song16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_merge_song16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_tracks)->Apply(trackcounts);
BENCHMARK(BM_parse_merge_tracks)->Apply(trackcounts);

static int writefile(const char* path, const bytes& data) {
    std::FILE* f = std::fopen(path, "wb");
    // Closing counts as part of the write, because buffered bytes may reach the file only then.
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write-tracks") == 0) {
        const long n = std::strtol(argv[2], nullptr, 10);
        // Text that isn't a number reads as 0 and is refused here as well.
        if (n < 1 || n > 65535) {
            std::fputs("track count must be 1 to 65535\n", stderr);
            return 1;
        }
        return writefile(argv[3], manytracks(static_cast<u32>(n)));
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-song") == 0) return writefile(argv[2], bigsong());
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so a write option with the wrong number of
    // arguments ends here.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
