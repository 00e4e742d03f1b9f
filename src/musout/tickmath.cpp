#include "musout/tickmath.h"

#include <bit>
#include <cfloat>
#include <cstring>

#include "musout/xfloat.h"

// Every step goes through the software format rather than the platform's
// long double, which has a 64-bit significand on x86-64 Linux only: elsewhere
// it is binary128 or plain double, and the delays would come out different.

constexpr u32 micros_per_second = 1000000;
constexpr u32 ntsc_rate_numerator = 30 * 1000;
constexpr u32 ntsc_rate_denominator = 1001;

double tick_factor_normal(u32 mpq, u32 tempo, u32 sndrate) {
    const xfloat_t seconds_per_quarter = xf_div(xf_from_u32(tempo), xf_from_u32(micros_per_second));
    const xfloat_t ticks_per_quarter = xf_mul(seconds_per_quarter, xf_from_u32(sndrate));
    return xf_to_double(xf_div(ticks_per_quarter, xf_from_u32(mpq)));
}

double tick_fps_ntsc() {
    return xf_to_double(xf_div(xf_from_u32(ntsc_rate_numerator), xf_from_u32(ntsc_rate_denominator)));
}

double tick_factor_smpte(double fps, u32 mpf, u32 sndrate) {
    const xfloat_t ticks_per_frame = xf_div(xf_from_u32(sndrate), xf_from_double(fps));
    return xf_to_double(xf_div(ticks_per_frame, xf_from_u32(mpf)));
}

double tick_scale(u32 delta, double spmc) {
    return xf_scale_to_double(delta, spmc);
}

int tick_whole(double eventdelta, double error, u32* whole) {
    return xf_trunc_u32(xf_add_doubles(eventdelta, error), whole);
}

double tick_sub(double error, u32 whole) {
    // Every u32 converts to double exactly, so the sum of two doubles serves.
    return xf_to_double(xf_add_doubles(error, -static_cast<double>(whole)));
}

double tick_add(double error, double eventdelta) {
    return xf_to_double(xf_add_doubles(error, eventdelta));
}

/* ---- the clock ---- */

#if defined(__FAST_MATH__) || !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
// Sums may be reordered, or kept with more precision than double.
constexpr bool doubles_round_once = false;
#else
constexpr bool doubles_round_once = true;
#endif

constexpr int dbl_bits_frac = 52;
constexpr int dbl_bits_bias = 1023;
constexpr u64 dbl_bits_exp_mask = 0x7FF;
// The grid below which the limit 2^(grid + 62) would be under 1.
constexpr int lowest_fast_grid = -62;
constexpr int fast_headroom = 62;
// Below 2^31 the sum of error and delta is below 2^32, and the whole ticks
// fit 32 bits without a test.
constexpr int fast_ceiling = 31;

// Each operand volatile, so that the sums are made at run time, in the
// rounding mode of the moment: only rounding to nearest leaves 1 + 2^-60,
// -1 - 2^-60 and 1 - 2^-60 at 1, -1 and 1.
static bool roundstonearest() {
    volatile double one = 1.0, tiny = 0x1p-60;
    const double up = one + tiny, down = -one - tiny, towardzero = one - tiny;
    return up == 1.0 && down == -1.0 && towardzero == 1.0;
}

static double powerof2(int e) {  // a normal double, 2^e
    const u64 bits = static_cast<u64>(e + dbl_bits_bias) << dbl_bits_frac;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

static void setlimit(tickclock_t* c) {
    const int exponent = c->grid + fast_headroom < fast_ceiling ? c->grid + fast_headroom : fast_ceiling;
    c->fastlimit = c->grid >= lowest_fast_grid ? powerof2(exponent) : 0.0;
}

void tickclock_start(tickclock_t* c) {
    c->error = 0.0;
    c->grid = 0;
    c->fastlimit = 0.0;
    if (doubles_round_once && roundstonearest()) setlimit(c);
}

// The exponent of the lowest set bit of a positive normal double; 0 is no
// constraint, and anything else (which no song's factor makes) turns the
// fast path off for good.
void tickclock_admit(tickclock_t* c, double eventdelta) {
    if (eventdelta == 0.0 || c->fastlimit == 0.0) return;
    u64 bits;
    std::memcpy(&bits, &eventdelta, sizeof bits);
    const int biased = static_cast<int>((bits >> dbl_bits_frac) & dbl_bits_exp_mask);
    if ((bits >> 63) != 0 || biased == 0 || biased == static_cast<int>(dbl_bits_exp_mask)) {
        c->fastlimit = 0.0;
        return;
    }
    const u64 significand = (bits & ((u64{1} << dbl_bits_frac) - 1)) | (u64{1} << dbl_bits_frac);
    const int lowest = biased - dbl_bits_bias - dbl_bits_frac + std::countr_zero(significand);
    if (lowest < c->grid) {
        c->grid = lowest;
        setlimit(c);
    }
}

int tickclock_step_exact(tickclock_t* c, double eventdelta, u32* whole) {
    u32 w;
    if (!tick_whole(eventdelta, c->error, &w)) return 0;
    double error = c->error;
    if (w != 0) error = tick_sub(error, w);
    c->error = tick_add(error, eventdelta);
    *whole = w;
    return 1;
}
