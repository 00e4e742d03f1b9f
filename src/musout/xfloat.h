// Software arithmetic in the binary floating-point format with a 64-bit
// significand (IEEE 754 double extended), rounding to nearest with ties to
// even, built from integer operations alone so that every platform gets the
// same bits whatever its own long double is. Only the tick arithmetic uses it.
#pragma once

#include <cstring>

#include "base/ints.h"

enum xfloat_kind_t : u8 { xf_finite, xf_infinite, xf_nan };

// A value of the format: sig * 2^exp, negated when neg is 1. A finite
// non-zero value always has bit 63 of sig set; zero has sig 0. The exponent
// is not clamped: operands are doubles and 32-bit integers, so no result of
// one or two steps comes anywhere near the format's own exponent limits.
struct xfloat_t {
    u64 sig;
    int exp;
    int neg;
    int kind;
};

// Everything is inline: the converter makes four of these steps per event,
// and as calls across source files they would cost more than the arithmetic.
#if defined(__GNUC__) || defined(__clang__)
#define XF_INLINE [[gnu::always_inline]] inline
#else
#define XF_INLINE inline
#endif

namespace xfloat_internal {

// Exact intermediate results need up to 128 bits. They are held as two
// 64-bit words on every platform so that one piece of code shapes them
// everywhere; only the full 64 x 64 bit product, the 128 / 64 bit quotient
// and the leading-zero count use the compiler's 128-bit integer and
// builtins where it has them (GCC and Clang on 64-bit targets), and the
// word-by-word fallbacks give the same bits elsewhere. Defining
// TONEXLAT_PORTABLE_WIDE forces the fallbacks, so that they can be tested.
#if defined(__SIZEOF_INT128__) && !defined(TONEXLAT_PORTABLE_WIDE)
#define XFLOAT_NATIVE_WIDE 1
#else
#define XFLOAT_NATIVE_WIDE 0
#endif

constexpr u64 top_bit = u64{1} << 63;
constexpr int word_bits = 64;

// The binary64 layout.
constexpr int dbl_frac_bits = 52;
constexpr u64 dbl_frac_mask = (u64{1} << dbl_frac_bits) - 1;
constexpr u64 dbl_hidden_bit = u64{1} << dbl_frac_bits;
constexpr int dbl_exp_mask = 0x7FF;
constexpr int dbl_bias = 1023;
constexpr int dbl_min_exp = -1022;                       // of the normal numbers
constexpr int dbl_subnormal_exp = dbl_min_exp - dbl_frac_bits;  // 2^-1074: one subnormal unit
constexpr u64 dbl_sign_bit = top_bit;
constexpr u64 dbl_inf_bits = u64{dbl_exp_mask} << dbl_frac_bits;
constexpr u64 dbl_quiet_nan_bits = dbl_inf_bits | (u64{1} << (dbl_frac_bits - 1));
constexpr int sig_to_dbl_shift = word_bits - 1 - dbl_frac_bits;  // 11 bits dropped

XF_INLINE int clz64(u64 v) {  // v != 0
#if XFLOAT_NATIVE_WIDE
    return __builtin_clzll(v);
#else
    int n = 0;
    for (int step = 32; step > 0; step /= 2) {
        if ((v >> (word_bits - step)) == 0) {
            n += step;
            v <<= step;
        }
    }
    return n;
#endif
}

XF_INLINE u64 low_mask(int n) {  // the n low bits, 0 <= n < 64
    return (u64{1} << n) - 1;
}

// hi:lo = a * b.
XF_INLINE void mul64(u64 a, u64 b, u64* hi, u64* lo) {
#if XFLOAT_NATIVE_WIDE
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    *hi = static_cast<u64>(p >> word_bits);
    *lo = static_cast<u64>(p);
#else
    constexpr u64 low_half = 0xFFFFFFFFu;
    const u64 a0 = a & low_half, a1 = a >> 32, b0 = b & low_half, b1 = b >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 mid = (p00 >> 32) + (p01 & low_half) + (p10 & low_half);
    *lo = (mid << 32) | (p00 & low_half);
    *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
#endif
}

// (hi:lo) / d with remainder; needs hi < d so that the quotient fits 64 bits.
XF_INLINE u64 div128(u64 hi, u64 lo, u64 d, u64* rem) {
#if XFLOAT_NATIVE_WIDE
    const unsigned __int128 n = (static_cast<unsigned __int128>(hi) << word_bits) | lo;
    *rem = static_cast<u64>(n % d);
    return static_cast<u64>(n / d);
#else
    // Long division in 32-bit digits with a normalized divisor (Knuth's
    // algorithm D for two digits); the wrap-around in the products is meant.
    constexpr u64 base = u64{1} << 32;
    constexpr u64 low_half = base - 1;
    const int s = clz64(d);
    d <<= s;
    const u64 dn1 = d >> 32, dn0 = d & low_half;
    const u64 n32 = s == 0 ? hi : (hi << s) | (lo >> (word_bits - s));
    const u64 n10 = lo << s;
    const u64 n1 = n10 >> 32, n0 = n10 & low_half;

    u64 q1 = n32 / dn1, rhat = n32 - q1 * dn1;
    while (q1 >= base || q1 * dn0 > base * rhat + n1) {
        q1--;
        rhat += dn1;
        if (rhat >= base) break;
    }
    const u64 n21 = n32 * base + n1 - q1 * d;
    u64 q0 = n21 / dn1;
    rhat = n21 - q0 * dn1;
    while (q0 >= base || q0 * dn0 > base * rhat + n0) {
        q0--;
        rhat += dn1;
        if (rhat >= base) break;
    }
    *rem = (n21 * base + n0 - q0 * d) >> s;
    return q1 * base + q0;
#endif
}

XF_INLINE xfloat_t make(u64 sig, int exp, u8 neg) {
    return xfloat_t{sig, exp, neg, xf_finite};
}

// Zero carries an exponent below every other value's, so that a sum takes
// it for the smaller operand, which then vanishes into the sticky bit.
constexpr int zero_exp = -(1 << 24);

XF_INLINE xfloat_t zero(u8 neg) { return make(0, zero_exp, neg); }

XF_INLINE xfloat_t special(u8 kind, u8 neg) { return xfloat_t{0, 0, neg, kind}; }

// (sig + a fraction) * 2^exp, sig with bit 63 set, rounded to nearest even:
// half is the first bit below sig, rest says whether any bit below it is set.
// Whether to round up depends on the data alone, so it is computed rather
// than branched on: a mispredicted branch costs more than the whole step.
XF_INLINE xfloat_t round_sig(u8 neg, u64 sig, int exp, u64 half, u64 rest) {
    sig += half & (rest | (sig & 1));
    const int carry = sig == 0;  // carried out of the top: 2^64 is 2^63 * 2
    return make(carry ? top_bit : sig, exp + carry, neg);
}

// (hi:lo + a fraction) * 2^exp rounded to the format; rest says whether the
// fraction is non-zero, and may only be set when hi:lo holds more than 64
// significant bits, so that it lies wholly below the rounding bit.
XF_INLINE xfloat_t round_wide(u8 neg, u64 hi, u64 lo, int exp, u64 rest) {
    if (hi == 0) {
        if (lo == 0) return zero(0);
        const int up = clz64(lo);
        return make(lo << up, exp - up, neg);
    }
    const int s = word_bits - clz64(hi);  // bits of hi:lo beyond 64, 1 to 64
    const u64 sig = (hi << (word_bits - s)) | ((lo >> (s - 1)) >> 1);
    const u64 half = (lo >> (s - 1)) & 1;
    return round_sig(neg, sig, exp + s, half, rest | ((lo & low_mask(s - 1)) != 0));
}

// The exact value of d (never fails).
XF_INLINE xfloat_t xf_from_double(double d) {
    u64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    const u8 neg = static_cast<u8>(bits >> 63);
    const int biased = static_cast<int>((bits >> dbl_frac_bits) & dbl_exp_mask);
    const u64 frac = bits & dbl_frac_mask;
    if (biased == dbl_exp_mask) return special(frac == 0 ? xf_infinite : xf_nan, neg);
    if (biased == 0) {
        if (frac == 0) return zero(neg);
        const int up = clz64(frac);
        return make(frac << up, dbl_subnormal_exp - up, neg);
    }
    return make((frac | dbl_hidden_bit) << sig_to_dbl_shift,
                biased - dbl_bias - dbl_frac_bits - sig_to_dbl_shift, neg);
}

// The exact value of v (never fails).
XF_INLINE xfloat_t xf_from_u32(u32 v) {
    if (v == 0) return zero(0);
    const int up = clz64(v);
    return make(u64{v} << up, -up, 0);
}

// a + b, a - b, a * b and a / b, each rounded once to the format, with the
// usual results for zeros, infinities and NaN (never fail).
XF_INLINE xfloat_t xf_add(xfloat_t a, xfloat_t b) {
    if ((a.kind | b.kind) != xf_finite) {
        if (a.kind == xf_nan || b.kind == xf_nan) return special(xf_nan, 0);
        if (a.kind == xf_infinite && b.kind == xf_infinite && a.neg != b.neg)
            return special(xf_nan, 0);
        return a.kind == xf_infinite ? a : b;
    }
    if ((a.sig | b.sig) == 0) return zero(a.neg & b.neg);

    // Order the operands by magnitude with selects, not a branch: which one
    // is larger is as good as random from one event to the next.
    const int swap = a.exp < b.exp || (a.exp == b.exp && a.sig < b.sig);
    const xfloat_t big = swap ? b : a;
    b = swap ? a : b;
    a = big;
    // |a| >= |b|. Lay a out as a.sig * 2^63 and b on the same scale; what
    // falls off the bottom of b only matters as a sticky bit.
    const unsigned d = static_cast<unsigned>(a.exp) - static_cast<unsigned>(b.exp);
    const u64 ahi = a.sig >> 1, alo = a.sig << 63;
    u64 bhi, blo;
    u64 lost = 0;
    if (d < 63) {
        bhi = (b.sig >> d) >> 1;
        blo = b.sig << (63 - d);
    } else if (d < 127) {
        const int down = static_cast<int>(d) - 63;
        bhi = 0;
        blo = b.sig >> down;
        lost = (b.sig & low_mask(down)) != 0;
    } else {
        bhi = blo = 0;
        lost = b.sig != 0;
    }

    const int scale = a.exp - 63;
    if (a.neg == b.neg) {
        const u64 lo = alo + blo;
        const u64 hi = ahi + bhi + (lo < alo);
        return round_wide(a.neg, hi, lo, scale, lost);
    }
    // The fraction lost from b is borrowed from the integer part, and the
    // difference keeps a non-zero fraction of its own.
    const u64 sublo = blo + static_cast<u64>(lost);
    const u64 subhi = bhi + (sublo < blo);
    const u64 lo = alo - sublo;
    const u64 hi = ahi - subhi - (alo < sublo);
    return round_wide(a.neg, hi, lo, scale, lost);
}

// a + b rounded once to the format: xf_add of the two doubles, with a
// shorter path for the operands of everyday sums (never fails).
XF_INLINE xfloat_t xf_add_doubles(double a, double b) {
    // The per-event sums add two normal doubles whose exponents differ by
    // a few steps: both then fit one 64-bit word on a common scale and their
    // sum is exact there, so that rounding it to the format changes nothing.
    constexpr unsigned headroom = word_bits - 2 - dbl_frac_bits;  // room for the carry
    u64 ba, bb;
    std::memcpy(&ba, &a, sizeof ba);
    std::memcpy(&bb, &b, sizeof bb);
    const u64 ma = ba & ~dbl_sign_bit, mb = bb & ~dbl_sign_bit;  // ordered as magnitudes
    const int swap = ma < mb;
    const u64 big = swap ? bb : ba, bigmag = swap ? mb : ma, smallmag = swap ? ma : mb;
    const int ebig = static_cast<int>(bigmag >> dbl_frac_bits);
    const int esmall = static_cast<int>(smallmag >> dbl_frac_bits);
    const unsigned d = static_cast<unsigned>(ebig - esmall);
    if (ebig != dbl_exp_mask && esmall != 0 && d <= headroom) {
        const u64 x = ((bigmag & dbl_frac_mask) | dbl_hidden_bit) << headroom;
        const u64 y = ((smallmag & dbl_frac_mask) | dbl_hidden_bit) << (headroom - d);
        const u64 sum = (ba ^ bb) >> 63 ? x - y : x + y;
        if (sum == 0) return zero(0);
        const int up = clz64(sum);
        return make(sum << up, ebig - dbl_bias - dbl_frac_bits - static_cast<int>(headroom) - up,
                    static_cast<u8>(big >> 63));
    }
    // A zero delay or a zero error leaves the other operand as it is.
    if (smallmag == 0 && bigmag != 0 && ebig != dbl_exp_mask) {
        double d;
        std::memcpy(&d, &big, sizeof d);
        return xf_from_double(d);
    }
    return xf_add(xf_from_double(a), xf_from_double(b));
}

XF_INLINE xfloat_t xf_sub(xfloat_t a, xfloat_t b) {
    if (b.kind != xf_nan) b.neg ^= 1;
    return xf_add(a, b);
}

XF_INLINE xfloat_t xf_mul(xfloat_t a, xfloat_t b) {
    const u8 neg = a.neg ^ b.neg;
    if (a.kind == xf_nan || b.kind == xf_nan) return special(xf_nan, 0);
    if (a.kind == xf_infinite || b.kind == xf_infinite) {
        if ((a.kind == xf_finite && a.sig == 0) || (b.kind == xf_finite && b.sig == 0))
            return special(xf_nan, 0);
        return special(xf_infinite, neg);
    }
    if (a.sig == 0 || b.sig == 0) return zero(neg);
    u64 hi, lo;
    mul64(a.sig, b.sig, &hi, &lo);
    return round_wide(neg, hi, lo, a.exp + b.exp, 0);
}

XF_INLINE xfloat_t xf_div(xfloat_t a, xfloat_t b) {
    const u8 neg = a.neg ^ b.neg;
    if (a.kind == xf_nan || b.kind == xf_nan) return special(xf_nan, 0);
    if (a.kind == xf_infinite)
        return b.kind == xf_infinite ? special(xf_nan, 0) : special(xf_infinite, neg);
    if (b.kind == xf_infinite) return zero(neg);
    if (b.sig == 0) return a.sig == 0 ? special(xf_nan, 0) : special(xf_infinite, neg);
    if (a.sig == 0) return zero(neg);

    // Both significands have bit 63 set, so the quotient of a.sig * 2^64 by
    // b.sig has 64 or 65 bits; the remainder settles the rounding exactly.
    const int scale = a.exp - b.exp - word_bits;
    u64 rem;
    if (a.sig >= b.sig) {
        const u64 q = div128(a.sig - b.sig, 0, b.sig, &rem);  // quotient - 2^64
        return round_sig(neg, top_bit | (q >> 1), scale + 1, q & 1, rem != 0);
    }
    const u64 q = div128(a.sig, 0, b.sig, &rem);
    const u64 other = b.sig - rem;  // rem against half of b.sig, without overflow
    return round_sig(neg, q, scale, rem >= other, rem > other);
}

// x rounded to the nearest double, ties to even, with subnormal results and
// overflow to infinity as the hardware does it (never fails).
XF_INLINE double xf_to_double(xfloat_t x) {
    u64 bits;
    if (x.kind == xf_nan) {
        bits = dbl_quiet_nan_bits;
    } else if (x.kind == xf_infinite) {
        bits = dbl_inf_bits;
    } else if (x.sig == 0) {
        bits = 0;
    } else {
        // Value = sig * 2^exp with the leading bit at 2^e.
        const int e = x.exp + 63;
        int drop = sig_to_dbl_shift;
        if (e < dbl_min_exp) drop += dbl_min_exp - e;  // subnormal: fewer bits kept
        u64 kept, half, rest;
        if (drop < word_bits) {
            kept = x.sig >> drop;
            half = (x.sig >> (drop - 1)) & 1;
            rest = (x.sig & low_mask(drop - 1)) != 0;
        } else {
            kept = 0;
            half = drop == word_bits;  // bit 63 is set
            rest = drop == word_bits ? (x.sig << 1) != 0 : 1;
        }
        kept += half & (rest | (kept & 1));
        if (e < dbl_min_exp) {
            // A carry into bit 52 turns the subnormal into the smallest
            // normal number, which these bits then already spell.
            bits = kept;
        } else if (e > dbl_bias) {
            bits = dbl_inf_bits;
        } else {
            // kept has its hidden bit (or 2^53 after a carry), which adds
            // the missing one to the exponent field.
            bits = (static_cast<u64>(e + dbl_bias - 1) << dbl_frac_bits) + kept;
            if (bits >= dbl_inf_bits) bits = dbl_inf_bits;
        }
    }
    if (x.neg) bits |= dbl_sign_bit;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// n * d rounded to the format and then to double: xf_to_double of xf_mul,
// with a shorter path for a normal d (never fails).
XF_INLINE double xf_scale_to_double(u32 n, double d) {
    u64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = static_cast<int>((bits >> dbl_frac_bits) & dbl_exp_mask);
    if (n != 0 && biased != 0 && biased != dbl_exp_mask) {
        u64 hi, lo;
        mul64((bits & dbl_frac_mask) | dbl_hidden_bit, n, &hi, &lo);  // at most 85 bits
        const int scale = biased - dbl_bias - dbl_frac_bits;
        xfloat_t p;
        if (hi == 0) {
            const int up = clz64(lo);
            p = make(lo << up, scale - up, 0);
        } else {
            const int s = word_bits - clz64(hi);  // 1 to 21
            const u64 sig = (hi << (word_bits - s)) | (lo >> s);
            p = round_sig(0, sig, scale + s, (lo >> (s - 1)) & 1, (lo & low_mask(s - 1)) != 0);
        }
        p.neg = static_cast<int>(bits >> 63);
        return xf_to_double(p);
    }
    return xf_to_double(xf_mul(xf_from_u32(n), xf_from_double(d)));
}

// x truncated toward zero into *whole, 0 for x <= 0. Returns 0, leaving
// *whole alone, when x is not finite or is 2^32 or more.
XF_INLINE int xf_trunc_u32(xfloat_t x, u32* whole) {
    constexpr int u32_bits = 32;
    if (x.kind != xf_finite) return 0;
    if (x.sig == 0 || x.neg) {
        *whole = 0;
        return 1;
    }
    const int e = x.exp + 63;  // the leading bit is 2^e
    if (e >= u32_bits) return 0;
    *whole = e < 0 ? 0 : static_cast<u32>(x.sig >> (63 - e));
    return 1;
}

}  // namespace xfloat_internal

using xfloat_internal::xf_add;
using xfloat_internal::xf_add_doubles;
using xfloat_internal::xf_div;
using xfloat_internal::xf_from_double;
using xfloat_internal::xf_from_u32;
using xfloat_internal::xf_mul;
using xfloat_internal::xf_scale_to_double;
using xfloat_internal::xf_sub;
using xfloat_internal::xf_to_double;
using xfloat_internal::xf_trunc_u32;
