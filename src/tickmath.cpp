#include "tickmath.h"

#include <cfloat>
#include <cmath>

// x86-64's long double is the 64-bit-significand format itself; the build
// turns off contraction so that each step below rounds exactly once.
static_assert(LDBL_MANT_DIG == 64, "tick arithmetic needs a 64-bit-significand long double");

using ext = long double;

constexpr ext micros_per_second = 1000000.0L;
constexpr ext ntsc_rate_numerator = 30.0L * 1000.0L;
constexpr ext ntsc_rate_denominator = 1001.0L;
constexpr ext two_to_32 = 4294967296.0L;

double tick_factor_normal(u32 mpq, u32 tempo, u32 sndrate) {
    ext seconds_per_quarter = static_cast<ext>(tempo) / micros_per_second;
    ext ticks_per_quarter = seconds_per_quarter * static_cast<ext>(sndrate);
    return static_cast<double>(ticks_per_quarter / static_cast<ext>(mpq));
}

double tick_fps_ntsc() {
    return static_cast<double>(ntsc_rate_numerator / ntsc_rate_denominator);
}

double tick_factor_smpte(double fps, u32 mpf, u32 sndrate) {
    ext ticks_per_frame = static_cast<ext>(sndrate) / static_cast<ext>(fps);
    return static_cast<double>(ticks_per_frame / static_cast<ext>(mpf));
}

double tick_scale(u32 delta, double spmc) {
    return static_cast<double>(static_cast<ext>(delta) * static_cast<ext>(spmc));
}

int tick_whole(double eventdelta, double error, u32* whole) {
    ext sum = static_cast<ext>(eventdelta) + static_cast<ext>(error);
    if (!std::isfinite(sum) || sum >= two_to_32) return 0;
    // Sums in [-1, 0) truncate to 0 as well; anything lower cannot arise.
    *whole = sum <= 0 ? 0 : static_cast<u32>(sum);
    return 1;
}

double tick_sub(double error, u32 whole) {
    return static_cast<double>(static_cast<ext>(error) - static_cast<ext>(whole));
}

double tick_add(double error, double eventdelta) {
    return static_cast<double>(static_cast<ext>(error) + static_cast<ext>(eventdelta));
}
