// The header of a WAV file: a RIFF file of a "fmt " chunk (PCM, 16-bit,
// stereo) and a "data" chunk, every number little-endian.
#pragma once

#include <cstddef>

#include "base/ints.h"

constexpr std::size_t wav_header_size = 44;
constexpr u32 wav_channels = 2;
constexpr u32 wav_bytes_per_frame = 2 * wav_channels;
// The RIFF size field counts what follows it: 36 bytes of header, then the samples.
constexpr u64 wav_frames_max = (u64{0xFFFFFFFF} - (wav_header_size - 8)) / wav_bytes_per_frame;

// Writes the header of `frames` frames (at most wav_frames_max) at `rate`.
void wav_header(u8* out, u32 rate, u64 frames);
