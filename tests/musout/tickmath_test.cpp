// The tick arithmetic against the hardware's 64-bit-significand long double
// (where there is one), against recorded results of that hardware (always),
// and against the delays that whole tracks must get.
#include "musout/tickmath.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/ints.h"

constexpr u32 mus_rate = 140;
constexpr u32 default_tempo = 500000;
constexpr u32 max_delta = (u32{1} << 28) - 1;  // largest variable-length quantity
constexpr u32 max_tempo = (u32{1} << 24) - 1;  // three tempo bytes
constexpr u32 max_timing = 32767;

constexpr bool hardware_format = LDBL_MANT_DIG == 64;
#define NEED_HARDWARE_FORMAT()                                                     \
    do {                                                                           \
        if (!hardware_format)                                                      \
            GTEST_SKIP() << "long double has " << LDBL_MANT_DIG                    \
                         << " significand bits here, not 64: nothing to compare"; \
    } while (0)

static u64 bitsof(double d) {
    u64 b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

static double frombits(u64 b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Same bits, or both NaN (whose payload no output depends on).
static bool same(double a, double b) {
    return bitsof(a) == bitsof(b) || (std::isnan(a) && std::isnan(b));
}

static std::string hex(double d) {
    std::ostringstream s;
    s << std::hexfloat << d << " (0x" << std::hex << bitsof(d) << ")";
    return s.str();
}

/* ---- the reference: each step in long double, rounded where it is stored ---- */

using ext = long double;

static double ref_factor_normal(u32 mpq, u32 tempo, u32 sndrate) {
    return static_cast<double>(static_cast<ext>(tempo) / 1000000.0L * static_cast<ext>(sndrate) /
                               static_cast<ext>(mpq));
}
static double ref_fps_ntsc() { return static_cast<double>(30000.0L / 1001.0L); }
static double ref_factor_smpte(double fps, u32 mpf, u32 sndrate) {
    return static_cast<double>(static_cast<ext>(sndrate) / static_cast<ext>(fps) /
                               static_cast<ext>(mpf));
}
static double ref_scale(u32 delta, double spmc) {
    return static_cast<double>(static_cast<ext>(delta) * static_cast<ext>(spmc));
}
static int ref_whole(double eventdelta, double error, u32* whole) {
    ext sum = static_cast<ext>(eventdelta) + static_cast<ext>(error);
    if (!std::isfinite(sum) || sum >= 4294967296.0L) return 0;
    *whole = sum <= 0 ? 0 : static_cast<u32>(sum);
    return 1;
}
static double ref_sub(double error, u32 whole) {
    return static_cast<double>(static_cast<ext>(error) - static_cast<ext>(whole));
}
static double ref_add(double error, double eventdelta) {
    return static_cast<double>(static_cast<ext>(error) + static_cast<ext>(eventdelta));
}

// The deliberate fault: the sum rounded to double before it is truncated.
static int rounded_whole(double eventdelta, double error, u32* whole) {
    return tick_whole(tick_add(error, eventdelta), 0.0, whole);
}

/* ---- random operands over the whole ranges ---- */

struct rng_t {
    std::mt19937_64 gen;
    u64 next() { return gen(); }
    u32 below(u64 n) { return static_cast<u32>(next() % n); }  // 0 .. n-1
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
};

static u32 any_timing(rng_t* r) {
    switch (r->below(4)) {
    case 0: return 1 + r->below(max_timing);
    case 1: return 1 + r->below(0xFFFF);
    case 2: {
        static const u32 common[] = {1, 24, 48, 70, 96, 120, 140, 192, 240, 384, 480, 960, 32767};
        return common[r->below(sizeof common / sizeof common[0])];
    }
    default: return 1 + r->below(0xFFFFFFFFu);
    }
}

static u32 any_tempo(rng_t* r) {
    switch (r->below(8)) {
    case 0: return 0;
    case 1: return static_cast<u32>(r->next());
    case 2: return default_tempo;
    default: return r->below(u64{max_tempo} + 1);
    }
}

static u32 any_rate(rng_t* r) { return r->below(4) == 0 ? 1 + r->below(0xFFFFFFFFu) : mus_rate; }

static u32 any_delta(rng_t* r) {
    switch (r->below(8)) {
    case 0: return 0;
    case 1: return r->below(16);
    case 2: return r->below(2000);
    case 3: return static_cast<u32>(r->next());
    case 4: return ((1u << 11) + r->below(1u << 12)) | 1;  // odd: 65-bit products, ties at 64
    default: return r->below(u64{max_delta} + 1);
    }
}

static double any_fps(rng_t* r) {
    switch (r->below(6)) {
    case 0: return 24;
    case 1: return 25;
    case 2: return tick_fps_ntsc();
    case 3: return 30;
    case 4: return 1 + r->below(200);
    default: return frombits(r->next() & 0x7FEFFFFFFFFFFFFFu);  // any positive finite
    }
}

static double any_factor(rng_t* r) {
    switch (r->below(8)) {
    case 0: return frombits(r->next() & 0x7FEFFFFFFFFFFFFFu);  // any finite non-negative
    case 1: return frombits(r->below(1u << 20));               // subnormal
    case 2: return tick_factor_smpte(any_fps(r), any_timing(r), mus_rate);
    default: return tick_factor_normal(any_timing(r), any_tempo(r), mus_rate);
    }
}

// error values: the everyday ones, the edges at 0 and 1, the tiny
// negatives that the roundings can leave behind, and values of a few bits
// whose sums with an event's delay fall exactly halfway at 64 bits.
static double any_error(rng_t* r) {
    switch (r->below(11)) {
    case 0: return 0.0;
    case 1: return 1.0;
    case 2: return 1.0 - r->below(4096) * 0x1p-53;
    case 3: return 1.0 + r->below(4096) * 0x1p-52;
    case 4: return std::ldexp(1.0 + r->unit(), -1 - static_cast<int>(r->below(1070)));
    case 5: return -std::ldexp(1.0 + r->unit(), -40 - static_cast<int>(r->below(30)));
    case 6: return frombits(r->below(1u << 30));  // subnormal
    case 7: return std::ldexp(static_cast<double>(2 * r->below(1024) + 1), -30 - static_cast<int>(r->below(60)));
    default: return r->unit();
    }
}

/* ---- comparisons with the hardware ---- */

struct mismatches_t {
    long count = 0;
    std::string first;
    void add(const std::string& what) {
        if (count++ < 5) first += what + "\n";
    }
};

TEST(TickHardware, FactorsMatchLongDouble) {
    NEED_HARDWARE_FORMAT();
    rng_t r{std::mt19937_64{20261222}};
    mismatches_t bad;
    EXPECT_TRUE(same(ref_fps_ntsc(), tick_fps_ntsc()));
    for (int i = 0; i < 300000; i++) {
        const u32 mpq = any_timing(&r), tempo = any_tempo(&r), rate = any_rate(&r);
        const double want = ref_factor_normal(mpq, tempo, rate), got = tick_factor_normal(mpq, tempo, rate);
        if (!same(want, got))
            bad.add("normal " + std::to_string(mpq) + " " + std::to_string(tempo) + " " +
                    std::to_string(rate) + ": " + hex(want) + " != " + hex(got));
        const double fps = any_fps(&r);
        const u32 mpf = any_timing(&r);
        const double swant = ref_factor_smpte(fps, mpf, rate), sgot = tick_factor_smpte(fps, mpf, rate);
        if (!same(swant, sgot))
            bad.add("smpte " + hex(fps) + " " + std::to_string(mpf) + ": " + hex(swant) + " != " + hex(sgot));
    }
    EXPECT_EQ(0, bad.count) << bad.first;
}

TEST(TickHardware, EventStepsMatchLongDouble) {
    NEED_HARDWARE_FORMAT();
    rng_t r{std::mt19937_64{5}};
    mismatches_t bad;
    for (int i = 0; i < 1000000; i++) {
        const u32 delta = any_delta(&r);
        const double spmc = any_factor(&r), error = any_error(&r);
        auto args = [&] { return std::to_string(delta) + " " + hex(spmc) + " " + hex(error); };

        const double eventdelta = ref_scale(delta, spmc);
        if (!same(eventdelta, tick_scale(delta, spmc))) bad.add("scale " + args());

        u32 want = 0xDEAD, got = 0xDEAD;
        int wantok = ref_whole(eventdelta, error, &want);
        int gotok = tick_whole(eventdelta, error, &got);
        if (wantok != gotok || want != got) bad.add("whole " + args());
        if (wantok && !same(ref_sub(error, want), tick_sub(error, want))) bad.add("sub " + args());
        if (!same(ref_add(error, eventdelta), tick_add(error, eventdelta))) bad.add("add " + args());

        // Sums right at the 2^32 limit, and differences with any whole count.
        const double big = 4294967296.0 - r.below(4) + (r.below(2) ? -error : error);
        wantok = ref_whole(big, error, &want);
        gotok = tick_whole(big, error, &got);
        if (wantok != gotok || (wantok && want != got)) bad.add("whole near 2^32 " + hex(big) + " " + args());
        const u32 anywhole = static_cast<u32>(r.next());
        if (!same(ref_sub(error, anywhole), tick_sub(error, anywhole))) bad.add("sub any " + args());
    }
    EXPECT_EQ(0, bad.count) << bad.first;
}

TEST(TickHardware, SpecialOperandsMatchLongDouble) {
    NEED_HARDWARE_FORMAT();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0x1p-1074, DBL_MIN, DBL_MAX, -DBL_MAX, inf, -inf, nan};
    const u32 ints[] = {0, 1, 0xFFFFFFFFu};
    mismatches_t bad;
    for (double a : values) {
        for (double b : values) {
            u32 want = 7, got = 7;
            if (ref_whole(a, b, &want) != tick_whole(a, b, &got) || want != got) bad.add("whole " + hex(a) + hex(b));
            if (!same(ref_add(a, b), tick_add(a, b))) bad.add("add " + hex(a) + " " + hex(b));
        }
        for (u32 n : ints) {
            if (!same(ref_scale(n, a), tick_scale(n, a))) bad.add("scale " + std::to_string(n) + " " + hex(a));
            if (!same(ref_sub(a, n), tick_sub(a, n))) bad.add("sub " + hex(a) + " " + std::to_string(n));
            if (!same(ref_factor_smpte(a, n, mus_rate), tick_factor_smpte(a, n, mus_rate)))
                bad.add("smpte " + hex(a) + " " + std::to_string(n));
        }
    }
    for (u32 mpq : ints)
        for (u32 tempo : ints)
            if (!same(ref_factor_normal(mpq, tempo, mus_rate), tick_factor_normal(mpq, tempo, mus_rate)))
                bad.add("normal " + std::to_string(mpq) + " " + std::to_string(tempo));
    EXPECT_EQ(0, bad.count) << bad.first;
}

/* ---- whole tracks: the steps the converter takes, event by event ---- */

struct tickops_t {
    double (*factor_normal)(u32, u32, u32);
    double (*fps_ntsc)();
    double (*factor_smpte)(double, u32, u32);
    double (*scale)(u32, double);
    int (*whole)(double, double, u32*);
    double (*sub)(double, u32);
    double (*add)(double, double);
};

constexpr tickops_t portable_ops = {tick_factor_normal, tick_fps_ntsc, tick_factor_smpte, tick_scale,
                                    tick_whole,         tick_sub,      tick_add};
constexpr tickops_t hardware_ops = {ref_factor_normal, ref_fps_ntsc, ref_factor_smpte, ref_scale,
                                    ref_whole,         ref_sub,      ref_add};
constexpr tickops_t faulty_ops = {tick_factor_normal, tick_fps_ntsc, tick_factor_smpte, tick_scale,
                                  rounded_whole,      tick_sub,      tick_add};

struct tickevent_t {
    u32 delta;
    long tempo;  // -1: not a tempo event
};

struct ticksong_t {
    u32 smpte_fps;  // 0: timed in ticks per quarter note
    u32 timing;
    std::vector<tickevent_t> events;
};

struct replay_t {
    std::vector<u32> musclocks;  // per event, up to a refused sum
    int ok;                      // 0: a sum was not finite or too big
    double error;
};

static replay_t replay(const ticksong_t& s, const tickops_t& op) {
    replay_t out{{}, 1, 0.0};
    double spmc;
    if (s.smpte_fps != 0) {
        double fps = 30;
        if (s.smpte_fps == 24) fps = 24;
        if (s.smpte_fps == 25) fps = 25;
        if (s.smpte_fps == 29) fps = op.fps_ntsc();
        spmc = op.factor_smpte(fps, s.timing, mus_rate);
    } else {
        spmc = op.factor_normal(s.timing, default_tempo, mus_rate);
    }
    double error = 0.0;
    for (const tickevent_t& e : s.events) {
        const double eventdelta = op.scale(e.delta, spmc);
        u32 musclocks;
        if (!op.whole(eventdelta, error, &musclocks)) {
            out.ok = 0;
            break;
        }
        out.musclocks.push_back(musclocks);
        if (musclocks != 0) error = op.sub(error, musclocks);
        if (e.tempo >= 0 && s.smpte_fps == 0) spmc = op.factor_normal(s.timing, static_cast<u32>(e.tempo), mus_rate);
        error = op.add(error, eventdelta);
    }
    out.error = error;
    return out;
}

// The converter's way: each new scaled delta admitted to the clock, and
// each step on its fast path wherever the clock's proof allows. `unproven`
// lifts the limit the proof sets, to show that the comparisons catch it.
struct clockreplay_t {
    replay_t replay;
    long faststeps;  // steps within the proof's limit
};

static clockreplay_t replay_clock(const ticksong_t& s, bool unproven = false) {
    clockreplay_t out{{{}, 1, 0.0}, 0};
    double spmc;
    if (s.smpte_fps != 0) {
        double fps = 30;
        if (s.smpte_fps == 24) fps = 24;
        if (s.smpte_fps == 25) fps = 25;
        if (s.smpte_fps == 29) fps = tick_fps_ntsc();
        spmc = tick_factor_smpte(fps, s.timing, mus_rate);
    } else {
        spmc = tick_factor_normal(s.timing, default_tempo, mus_rate);
    }
    tickclock_t clock;
    tickclock_start(&clock);
    for (const tickevent_t& e : s.events) {
        const double eventdelta = tick_scale(e.delta, spmc);
        tickclock_admit(&clock, eventdelta);
        if (unproven && clock.fastlimit != 0) clock.fastlimit = 0x1p62;
        if (std::fabs(clock.error) < clock.fastlimit && eventdelta < clock.fastlimit) out.faststeps++;
        u32 musclocks;
        if (!tickclock_step(&clock, eventdelta, &musclocks)) {
            out.replay.ok = 0;
            break;
        }
        out.replay.musclocks.push_back(musclocks);
        if (e.tempo >= 0 && s.smpte_fps == 0) spmc = tick_factor_normal(s.timing, static_cast<u32>(e.tempo), mus_rate);
    }
    out.replay.error = clock.error;
    return out;
}

static bool same_replay(const replay_t& a, const replay_t& b) {
    return a.ok == b.ok && a.musclocks == b.musclocks && same(a.error, b.error);
}

static std::vector<ticksong_t> random_songs(int count, int events) {
    rng_t r{std::mt19937_64{1996}};
    std::vector<ticksong_t> songs;
    for (int n = 0; n < count; n++) {
        static const u32 codes[] = {24, 25, 29, 30, 100};
        ticksong_t s{r.below(4) == 0 ? codes[r.below(5)] : 0, 0, {}};
        s.timing = r.below(2) ? any_timing(&r) : 1 + r.below(max_timing);
        // Mostly musical delays, now and then a huge one.
        for (int i = 0; i < events; i++) {
            const u32 delta = r.below(50) == 0 ? any_delta(&r) : r.below(r.below(2) ? 8 : 1000);
            const long tempo = r.below(20) == 0 ? static_cast<long>(any_tempo(&r)) : -1;
            s.events.push_back({delta, tempo});
        }
        songs.push_back(s);
    }
    return songs;
}

TEST(TickHardware, ReplayedTracksMatchLongDouble) {
    NEED_HARDWARE_FORMAT();
    long bad = 0, events = 0;
    for (const ticksong_t& s : random_songs(2000, 400)) {
        const replay_t want = replay(s, hardware_ops), got = replay(s, portable_ops);
        events += static_cast<long>(want.musclocks.size());
        if (!same_replay(want, got)) bad++;
    }
    EXPECT_EQ(0, bad);
    EXPECT_GT(events, 400000);  // the refused sums do not cut the tracks short
}

TEST(TickHardware, ClockMatchesLongDouble) {
    NEED_HARDWARE_FORMAT();
    long bad = 0, events = 0, fast = 0;
    for (const ticksong_t& s : random_songs(2000, 400)) {
        const clockreplay_t got = replay_clock(s);
        events += static_cast<long>(got.replay.musclocks.size());
        fast += got.faststeps;
        if (!same_replay(replay(s, hardware_ops), got.replay)) bad++;
    }
    EXPECT_EQ(0, bad);
    // The comparison covers the fast path, where the build's doubles
    // round once (no excess precision, no fast-math) and so have one.
#if defined(__FAST_MATH__) || FLT_EVAL_METHOD != 0
    EXPECT_EQ(0, fast);
#else
    EXPECT_GT(fast, events / 2);
#endif
}

TEST(TickHardware, ComparisonCatchesUnprovenClock) {
    NEED_HARDWARE_FORMAT();
#if defined(__FAST_MATH__) || FLT_EVAL_METHOD != 0
    GTEST_SKIP() << "this build's doubles keep excess precision or reorder sums: the clock has no fast path";
#endif
    long bad = 0;
    for (const ticksong_t& s : random_songs(2000, 400))
        if (!same_replay(replay(s, hardware_ops), replay_clock(s, true).replay)) bad++;
    EXPECT_GT(bad, 0);
}

TEST(TickHardware, ComparisonCatchesDoubleRoundedSum) {
    NEED_HARDWARE_FORMAT();
    long bad = 0;
    for (const ticksong_t& s : random_songs(2000, 400))
        if (!same_replay(replay(s, hardware_ops), replay(s, faulty_ops))) bad++;
    EXPECT_GT(bad, 0);
}

/* ---- fixed cases, on every platform ---- */

// Plain data: a local table of records that own vectors needs a cleanup
// path for a half-built table, where GCC 12 sees vectors it thinks unset.
constexpr int max_case_events = 4;

struct trackcase_t {
    const char* name;
    u32 smpte_fps;
    u32 timing;
    int count;
    tickevent_t events[max_case_events];
    u32 musclocks[max_case_events];
};

static ticksong_t case_song(const trackcase_t& c) {
    return {c.smpte_fps, c.timing, {c.events, c.events + c.count}};
}

TEST(TickTracks, WorkedExamplesGiveTheirDelays) {
    static constexpr trackcase_t cases[] = {
        {"factor 0.5", 0, 140, 4, {{1, -1}, {1, -1}, {1, -1}, {1, -1}}, {0, 1, 0, 1}},
        {"factor 1", 0, 70, 3, {{5, -1}, {7, -1}, {96, -1}}, {5, 7, 96}},
        // 23.99999999999999822 must truncate to 23; error then ends at
        // exactly 1.0, which the delay-0 event takes.
        {"96 per quarter", 0, 96, 4, {{16, -1}, {32, -1}, {48, -1}, {0, -1}}, {11, 23, 35, 1}},
        {"tempo change", 0, 96, 2, {{96, 1000000}, {96, -1}}, {70, 140}},
        {"tempo 0", 0, 96, 4, {{0, 0}, {1000, -1}, {5, 500000}, {96, -1}}, {0, 0, 0, 70}},
        {"smpte 25", 25, 40, 1, {{1000, -1}}, {140}},
        {"smpte 29", 29, 40, 1, {{1200, -1}}, {140}},
        {"smpte other", 100, 40, 2, {{1200, -1}, {1200, 5}}, {140, 140}},
        {"smpte ignores tempo", 24, 1, 2, {{24, 250000}, {24, -1}}, {140, 140}},
    };
    for (const trackcase_t& c : cases) {
        for (const replay_t& got : {replay(case_song(c), portable_ops), replay_clock(case_song(c)).replay}) {
            EXPECT_TRUE(got.ok) << c.name;
            EXPECT_EQ(std::vector<u32>(c.musclocks, c.musclocks + c.count), got.musclocks) << c.name;
        }
    }
    EXPECT_NEAR(0.14, replay(case_song(cases[6]), portable_ops).error, 1e-9);
    EXPECT_EQ(1.0, replay({0, 96, {{16, -1}, {32, -1}, {48, -1}}}, portable_ops).error);
}

// The clock against the software format alone, on every platform and in
// every rounding mode that the program around the library might set: the
// clock must keep to the software's bits whatever its doubles do.
TEST(TickTracks, ClockKeepsTheSoftwareBitsInEveryRoundingMode) {
    const std::vector<ticksong_t> songs = random_songs(300, 400);
    std::vector<replay_t> want;
    for (const ticksong_t& s : songs) want.push_back(replay(s, portable_ops));
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(0, std::fesetround(mode));
        long bad = 0, fast = 0;
        for (std::size_t i = 0; i < songs.size(); i++) {
            const clockreplay_t got = replay_clock(songs[i]);
            fast += got.faststeps;
            if (!same_replay(want[i], got.replay)) bad++;
        }
        std::fesetround(saved);
        EXPECT_EQ(0, bad) << "rounding mode " << mode;
        // Only rounding to nearest may take the fast path (where the build
        // lets doubles round once at all).
        if (mode != FE_TONEAREST) {
            EXPECT_EQ(0, fast) << "rounding mode " << mode;
        }
    }
}

TEST(TickTracks, DoubleRoundedSumGivesTheWrongDelay) {
    const replay_t got = replay({0, 96, {{16, -1}, {32, -1}, {48, -1}, {0, -1}}}, faulty_ops);
    EXPECT_EQ((std::vector<u32>{11, 24, 35, 0}), got.musclocks);
}

TEST(TickTracks, SumsBeyond32BitsAreRefused) {
    // 2^28 - 1 ticks at 1 per quarter note and the slowest tempo: about
    // 2^28 * 2^24 / 10^6 * 140 MUS ticks, far past 2^32.
    const replay_t slow = replay({0, 1, {{0, max_tempo}, {max_delta, -1}}}, portable_ops);
    EXPECT_FALSE(slow.ok);
    EXPECT_EQ((std::vector<u32>{0}), slow.musclocks);

    u32 whole = 12345;
    EXPECT_EQ(0, tick_whole(4294967296.0, 0.0, &whole));
    EXPECT_EQ(0, tick_whole(4294967295.0, 1.0, &whole));
    EXPECT_EQ(0, tick_whole(std::numeric_limits<double>::infinity(), 0.0, &whole));
    EXPECT_EQ(0, tick_whole(std::nan(""), 0.0, &whole));
    EXPECT_EQ(12345u, whole);
    ASSERT_EQ(1, tick_whole(4294967295.0, 0.5, &whole));
    EXPECT_EQ(4294967295u, whole);
    // Just below 2^32 by less than the format can tell: the sum rounds up to 2^32.
    EXPECT_EQ(0, tick_whole(4294967296.0, -0x1p-40, &whole));
    ASSERT_EQ(1, tick_whole(4294967296.0, -0x1p-31, &whole));
    EXPECT_EQ(4294967295u, whole);
    ASSERT_EQ(1, tick_whole(0.25, -0.5, &whole));
    EXPECT_EQ(0u, whole);
}

// Results of x86-64's long double, recorded, for operands where rounding
// first to 64 bits and then to 53 differs from rounding once to 53: a
// platform without that format must still land on these bits.
TEST(TickRecorded, DoubleRoundingCasesGiveTheHardwareBits) {
    struct {
        const char* op;
        u32 n;
        u64 a, b, want;
    } const cases[] = {
        {"scale", 217291086, 0x3fb04cabaf6ac4b3, 0, 0x416a6352bf4f76ec},
        {"scale", 37791582, 0x3fb072d4bf266195, 0, 0x4142868fd08495e4},
        {"add", 0, 0x3fdab967c1ab7ff6, 0x40db87c2aaaaaaaa, 0x40db87dd64126c56},
        {"add", 0, 0x3fe028d1fc584003, 0x40d0ddc2aaaaaaaa, 0x40d0dde2fc4ea35a},
        {"sub", 234399200, 0x3fe332900800f689, 0, 0xc1abf14bbeccd700},
        {"sub", 51337735, 0x3fda6cf91bff94ab, 0, 0xc1887ad034b260dc},
        {"normal", 28011, 6268195, 0, 0x3fa00a4fa30a8a17},
        {"normal", 4931, 13092737, 0, 0x3fd7ca5dc8707a61},
        {"smpte29", 5, 0, 0, 0x3fede583356270c7},
        {"smpte29", 9, 0, 0, 0x3fe09bf38f6f93fd},
        {"ntsc", 0, 0, 0, 0x403df853e2556b28},
        // Exactly halfway at 64 bits: ties go to even there, not up.
        {"scale", 3455, 0x3fbd9d75dcd6ca7f, 0, 0x4078fb019af76d6e},
        {"scale", 2373, 0x3fbf544b9a95e98d, 0, 0x407226860cfef9de},
        {"add", 0, 0x3ff0000000000000, 0x3ca0020000000000, 0x3ff0000000000000},
    };
    for (const auto& c : cases) {
        const std::string op = c.op;
        double got = 0;
        if (op == "scale") got = tick_scale(c.n, frombits(c.a));
        if (op == "add") got = tick_add(frombits(c.a), frombits(c.b));
        if (op == "sub") got = tick_sub(frombits(c.a), c.n);
        if (op == "normal") got = tick_factor_normal(c.n, static_cast<u32>(c.a), mus_rate);
        if (op == "smpte29") got = tick_factor_smpte(tick_fps_ntsc(), c.n, mus_rate);
        if (op == "ntsc") got = tick_fps_ntsc();
        EXPECT_EQ(c.want, bitsof(got)) << op << " " << c.n << " " << hex(got);
    }
}
