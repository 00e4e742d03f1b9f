#include "musout/tickmath.h"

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
