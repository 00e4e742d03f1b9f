// Software arithmetic in the binary floating-point format with a 64-bit
// significand (IEEE 754 double extended), rounding to nearest with ties to
// even, built from integer operations alone so that every platform gets the
// same bits whatever its own long double is. Only the tick arithmetic uses it.
#pragma once

#include "ints.h"

enum xfloat_kind_t : u8 { xf_finite, xf_infinite, xf_nan };

// A value of the format: sig * 2^exp, negated when neg is 1. A finite
// non-zero value always has bit 63 of sig set; zero has sig 0. The exponent
// is not clamped: operands are doubles and 32-bit integers, so no result of
// one or two steps comes anywhere near the format's own exponent limits.
struct xfloat_t {
    u64 sig;
    int exp;
    u8 neg;
    u8 kind;
};

// The exact value of d (never fails).
xfloat_t xf_from_double(double d);

// The exact value of v (never fails).
xfloat_t xf_from_u32(u32 v);

// a + b, a - b, a * b and a / b, each rounded once to the format, with the
// usual results for zeros, infinities and NaN (never fail).
xfloat_t xf_add(xfloat_t a, xfloat_t b);
xfloat_t xf_sub(xfloat_t a, xfloat_t b);
xfloat_t xf_mul(xfloat_t a, xfloat_t b);
xfloat_t xf_div(xfloat_t a, xfloat_t b);

// x rounded to the nearest double, ties to even, with subnormal results and
// overflow to infinity as the hardware does it (never fails).
double xf_to_double(xfloat_t x);

// x truncated toward zero into *whole, 0 for x <= 0. Returns 0, leaving
// *whole alone, when x is not finite or is 2^32 or more.
int xf_trunc_u32(xfloat_t x, u32* whole);
