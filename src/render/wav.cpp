#include "render/wav.h"

#include <cstring>

constexpr u32 fmt_chunk_size = 16;
constexpr u16 format_pcm = 1;
constexpr u16 bits_per_sample = 16;

static u8* put32(u8* p, u32 v) {
    for (int i = 0; i < 4; i++) *p++ = static_cast<u8>(v >> (8 * i));
    return p;
}

static u8* put16(u8* p, u16 v) {
    *p++ = static_cast<u8>(v);
    *p++ = static_cast<u8>(v >> 8);
    return p;
}

static u8* puttag(u8* p, const char* tag) {
    std::memcpy(p, tag, 4);
    return p + 4;
}

void wav_header(u8* out, u32 rate, u64 frames) {
    const u32 databytes = static_cast<u32>(frames * wav_bytes_per_frame);
    u8* p = puttag(out, "RIFF");
    p = put32(p, static_cast<u32>(wav_header_size - 8 + databytes));
    p = puttag(p, "WAVE");
    p = puttag(p, "fmt ");
    p = put32(p, fmt_chunk_size);
    p = put16(p, format_pcm);
    p = put16(p, static_cast<u16>(wav_channels));
    p = put32(p, rate);
    p = put32(p, rate * wav_bytes_per_frame);
    p = put16(p, static_cast<u16>(wav_bytes_per_frame));
    p = put16(p, bits_per_sample);
    p = puttag(p, "data");
    put32(p, databytes);
}
