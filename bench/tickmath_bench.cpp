// Cost of the portable tick arithmetic against the long double steps it
// replaced, on the delays of a song of 20,000 notes with tempo changes: the
// calls the converter makes per event, in its order. The long double copy is
// kept out of line, as it was in its own source file.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "musout/tickmath.h"

constexpr u32 mus_rate = 140;
constexpr u32 timing = 480;
constexpr u32 first_tempo = 500000;
constexpr int notes = 20000;
constexpr int tempo_every = 64;  // events between tempo changes

struct benchevent_t {
    u32 delta;
    u32 tempo;  // 0: no tempo event
};

// Note-ons and note-offs at musical delays, a tempo change every few bars.
static std::vector<benchevent_t> song() {
    std::mt19937 gen(140);
    static const u32 lengths[] = {0, 0, 30, 60, 120, 160, 240, 480, 720, 960};
    std::vector<benchevent_t> events;
    for (int i = 0; i < 2 * notes; i++) {
        const u32 delta = lengths[gen() % (sizeof lengths / sizeof lengths[0])];
        const u32 tempo = i % tempo_every == 0 ? 300000 + gen() % 700000 : 0;
        events.push_back({delta, tempo});
    }
    return events;
}

using ext = long double;

[[gnu::noinline]] static double ld_factor_normal(u32 mpq, u32 tempo, u32 sndrate) {
    return static_cast<double>(static_cast<ext>(tempo) / 1000000.0L * static_cast<ext>(sndrate) /
                               static_cast<ext>(mpq));
}
[[gnu::noinline]] static double ld_scale(u32 delta, double spmc) {
    return static_cast<double>(static_cast<ext>(delta) * static_cast<ext>(spmc));
}
[[gnu::noinline]] static int ld_whole(double eventdelta, double error, u32* whole) {
    ext sum = static_cast<ext>(eventdelta) + static_cast<ext>(error);
    if (!std::isfinite(sum) || sum >= 4294967296.0L) return 0;
    *whole = sum <= 0 ? 0 : static_cast<u32>(sum);
    return 1;
}
[[gnu::noinline]] static double ld_sub(double error, u32 whole) {
    return static_cast<double>(static_cast<ext>(error) - static_cast<ext>(whole));
}
[[gnu::noinline]] static double ld_add(double error, double eventdelta) {
    return static_cast<double>(static_cast<ext>(error) + static_cast<ext>(eventdelta));
}

struct ops_t {
    double (*factor_normal)(u32, u32, u32);
    double (*scale)(u32, double);
    int (*whole)(double, double, u32*);
    double (*sub)(double, u32);
    double (*add)(double, double);
};

// The converter's per-event steps; returns the MUS ticks written.
static u64 walk(const std::vector<benchevent_t>& events, const ops_t& op) {
    double spmc = op.factor_normal(timing, first_tempo, mus_rate);
    double error = 0.0;
    u64 total = 0;
    for (const benchevent_t& e : events) {
        const double eventdelta = op.scale(e.delta, spmc);
        u32 musclocks;
        if (!op.whole(eventdelta, error, &musclocks)) return 0;
        if (musclocks != 0) {
            total += musclocks;
            error = op.sub(error, musclocks);
        }
        if (e.tempo != 0) spmc = op.factor_normal(timing, e.tempo, mus_rate);
        error = op.add(error, eventdelta);
    }
    return total;
}

static void run(benchmark::State& state, const ops_t& op) {
    const std::vector<benchevent_t> events = song();
    for (auto _ : state) benchmark::DoNotOptimize(walk(events, op));
    state.SetItemsProcessed(static_cast<long>(state.iterations() * events.size()));
}

static void BM_TicksPortable(benchmark::State& state) {
    run(state, {tick_factor_normal, tick_scale, tick_whole, tick_sub, tick_add});
}
BENCHMARK(BM_TicksPortable);

static void BM_TicksLongDouble(benchmark::State& state) {
    if (LDBL_MANT_DIG != 64) state.SkipWithError("long double is not the 64-bit-significand format");
    run(state, {ld_factor_normal, ld_scale, ld_whole, ld_sub, ld_add});
}
BENCHMARK(BM_TicksLongDouble);

// Both walks must give the same song length, or the figures compare nothing.
static void BM_TicksAgree(benchmark::State& state) {
    const std::vector<benchevent_t> events = song();
    const u64 portable = walk(events, {tick_factor_normal, tick_scale, tick_whole, tick_sub, tick_add});
    const u64 hardware = walk(events, {ld_factor_normal, ld_scale, ld_whole, ld_sub, ld_add});
    if (LDBL_MANT_DIG == 64 && portable != hardware) state.SkipWithError("the walks disagree");
    for (auto _ : state) benchmark::DoNotOptimize(portable);
    state.counters["mus_ticks"] = static_cast<double>(portable);
}
BENCHMARK(BM_TicksAgree)->Iterations(1);

BENCHMARK_MAIN();
