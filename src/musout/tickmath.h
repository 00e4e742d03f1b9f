// The arithmetic of the MIDI-to-MUS tick conversion. Each operation works
// as if in the binary floating-point format with a 64-bit significand,
// rounding to nearest even, and rounds to double where its result is stored.
// Integer operands enter as their exact unsigned values.
#pragma once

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
