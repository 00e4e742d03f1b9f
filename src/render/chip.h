// The music chip, emulated: the Nuked OPL3 emulator of adplug, which takes
// each register write (a small delay after the one before, as the real chip
// needed) and makes stereo samples at the chip's own rate, resampled to the
// rate it was opened with. A build without libadplug has no chip: chip_open
// then says so and gives null.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"

// The chip's own rate: 14.31818 MHz / 288.
constexpr u32 chip_rate = 49716;

struct oplchip_t;

// True when this build has the emulator.
bool chip_available();

// A chip just reset, making `rate` frames a second; null after saying why
// (no emulator in this build, or out of memory).
oplchip_t* chip_open(callctx_t* cx, u32 rate);

void chip_write(oplchip_t* chip, u16 reg, u8 value);

// The next `frames` frames, left and right interleaved.
void chip_generate(oplchip_t* chip, s16* samples, std::size_t frames);

void chip_close(oplchip_t* chip);
