// The arithmetic of the MIDI-to-MUS tick conversion. Each operation works
// as if in the binary floating-point format with a 64-bit significand,
// rounding to nearest even, and rounds to double where its result is stored.
// Integer operands enter as their exact unsigned values.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/ints.h"

// tempo / 1000000 * sndrate / mpq, rounded to double. mpq must not be 0.
double tick_factor_normal(u32 mpq, u32 tempo, u32 sndrate);

// 30 * 1000 / 1001 rounded to double: the NTSC frame rate.
double tick_fps_ntsc();

// sndrate / fps / mpf, rounded to double. mpf must not be 0.
double tick_factor_smpte(double fps, u32 mpf, u32 sndrate);

// delta * spmc, rounded to double.
double tick_scale(u32 delta, double spmc);

// Truncates eventdelta + error, kept unrounded, toward zero into *whole.
// Returns 0 when that sum is not finite or does not fit 32 bits.
int tick_whole(double eventdelta, double error, u32* whole);

// error - whole, rounded to double.
double tick_sub(double error, u32 whole);

// error + eventdelta, rounded to double.
double tick_add(double error, double eventdelta);

// ---- the clock of one conversion ----
//
// The converter carries the fraction of a tick that each event's delay
// leaves over to the next event. One event's step, with d its scaled delta:
//   whole = tick_whole(d, error);
//   if (whole != 0) error = tick_sub(error, whole);
//   error = tick_add(error, d);
// Most steps take the hardware's double arithmetic instead of the software
// format, where that is proven to give the very same bits (tickclock_step).
struct tickclock_t {
    double error;
    // Every error so far and every scaled delta admitted is a whole multiple
    // of 2^grid, grid <= 0; fastlimit is the lesser of 2^(grid + 62) and
    // 2^31, or 0 where the hardware's doubles may not be used at all.
    int grid;
    double fastlimit;
};

// A clock at error 0. Its fast path is on only where doubles round to
// nearest, ties to even, with no excess precision: checked here, at run
// time for the rounding mode, which the program around the library may
// have changed.
void tickclock_start(tickclock_t* c);

// Must be called for every scaled delta before it is first stepped with.
void tickclock_admit(tickclock_t* c, double eventdelta);

// The step in the software format alone; what tickclock_step falls back to.
int tickclock_step_exact(tickclock_t* c, double eventdelta, u32* whole);

// One event's step: sets *whole and the new error, or returns 0, leaving
// both alone, when tick_whole would fail.
//
// Why the doubles give the same bits: error, the delta d and whole are
// multiples of g = 2^grid (whole as an integer, grid <= 0), and so is the
// exact result of each of the three sums; rounding a multiple of g keeps it
// one. Below the limit L <= 2^(grid + 62), L >= 1, in magnitude, |error| < L
// and 0 <= d < L: the sum x = error + d is below 2L <= 2^32, so that whole
// fits 32 bits; where whole >= 1,
// error - whole = frac(x) - d lies in [-d, 1 - d), below L, and the last sum
// below 2L. A multiple of g below 2^(grid + 64) has at most 64 significant
// bits, so the software format holds each sum exactly and rounds only once,
// to double, exactly as a hardware double sum rounds it. The truncation
// takes the sum rounded to double, s: where s is no whole number, no whole
// number lies between x and s (it would be a double nearer to x than s),
// so both truncate alike; where s is one, the exact error of the sum
// (TwoSum) tells whether x lies just below it.
inline int tickclock_step(tickclock_t* c, double eventdelta, u32* whole) {
    const double error = c->error;
    // fabs is one masking of the sign: where the error is -0 or not a
    // number, the tests below come out as for the error itself.
    const double magnitude = std::fabs(error);
    if (!(magnitude < c->fastlimit && eventdelta < c->fastlimit)) return tickclock_step_exact(c, eventdelta, whole);
    const double s = error + eventdelta;
    u32 w = 0;
    if (s > 0) {
        // s < 2^32 (above); through 64 bits, so that a clock given a higher
        // limit, as a test does to show what the limit is for, converts
        // s < 2^63 without undefined behaviour.
        w = static_cast<u32>(static_cast<std::int64_t>(s));
        if (static_cast<double>(w) == s) {
            const double dv = s - error;
            const double below = (error - (s - dv)) + (eventdelta - dv);
            if (below < 0) w--;
        }
    }
    *whole = w;
    c->error = (w != 0 ? error - static_cast<double>(w) : error) + eventdelta;
    return 1;
}
