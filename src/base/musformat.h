// The MUS file format: the constants that the writer, the reader and the
// checker share.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/ints.h"

constexpr u8 mus_magic[4] = {'M', 'U', 'S', 0x1A};
// The header: the magic, then six little-endian u16 fields.
constexpr std::size_t mus_header_size = 16;
constexpr std::size_t mus_off_scorelen = 4;
constexpr std::size_t mus_off_scorestart = 6;
constexpr std::size_t mus_off_primary = 8;
constexpr std::size_t mus_off_secondary = 10;
constexpr std::size_t mus_off_instruments = 12;
constexpr std::size_t mus_off_reserved = 14;
// The 16-bit score length is the most a score can be.
constexpr std::size_t mus_score_max_len = 0xFFFF;

// An event's descriptor byte: a delay follows when bit 7 is set; bits 6-4
// give the type, bits 3-0 the channel.
constexpr u8 mus_delayflag = 0x80;
constexpr int mus_typeshift = 4;
constexpr u8 mus_typemask = 0x07;
constexpr u8 mus_channelmask = 0x0F;
// The types, as they stand in the descriptor.
constexpr u8 mus_releasenote = 0x00;
constexpr u8 mus_playnote = 0x10;
constexpr u8 mus_pitchwheel = 0x20;
constexpr u8 mus_systemevent = 0x30;
constexpr u8 mus_changecontroller = 0x40;
constexpr u8 mus_scoreend = 0x60;
// A play note's key byte: a volume byte follows when bit 7 is set.
constexpr u8 mus_volumefollows = 0x80;
constexpr u8 mus_keymask = 0x7F;

// Change-controller numbers.
constexpr u8 mus_ctrl_instrument = 0;
constexpr u8 mus_ctrl_bankselect = 1;
constexpr u8 mus_ctrl_modulation = 2;
constexpr u8 mus_ctrl_volume = 3;
constexpr u8 mus_ctrl_pan = 4;
constexpr u8 mus_ctrl_expression = 5;
constexpr u8 mus_ctrl_reverb = 6;
constexpr u8 mus_ctrl_chorus = 7;
constexpr u8 mus_ctrl_sustain = 8;
constexpr u8 mus_ctrl_softpedal = 9;
constexpr u8 mus_ctrl_max = mus_ctrl_softpedal;
// System-event numbers.
constexpr u8 mus_sys_soundsoff = 10;
constexpr u8 mus_sys_notesoff = 11;
constexpr u8 mus_sys_mono = 12;
constexpr u8 mus_sys_poly = 13;
constexpr u8 mus_sys_resetctrls = 14;
constexpr u8 mus_sys_min = mus_sys_soundsoff;
constexpr u8 mus_sys_max = mus_sys_resetctrls;

constexpr int mus_channels = 16;
constexpr int mus_percussion = 15;
// A percussion key k stands in the instrument list as k + 100.
constexpr int mus_percussion_instrument_base = 100;

// Delays: seven bits a byte, most significant first, bit 7 set on all but
// the last; at most five bytes and below 2^32.
constexpr u8 mus_varlen_more = 0x80;
constexpr int mus_delay_maxbytes = 5;
constexpr u64 mus_delay_max = 0xFFFFFFFF;
constexpr u32 mus_ticks_per_second = 140;

inline bool ismusfile(const u8* data, std::size_t len) {
    return len >= sizeof mus_magic && std::memcmp(data, mus_magic, sizeof mus_magic) == 0;
}
