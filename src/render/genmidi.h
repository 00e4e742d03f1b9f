// The engine's instrument bank, GENMIDI: an 8-byte header the engine never
// checks, 175 instruments of 36 bytes (0-127 the programs, 128-174 the
// percussion keys 35-81), then their names, which playing does not need.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"

constexpr std::size_t genmidi_size = 11908;
constexpr std::size_t genmidi_off_instruments = 8;
constexpr int genmidi_instruments = 175;
constexpr std::size_t genmidi_instrument_size = 36;
constexpr std::size_t genmidi_voice_size = 16;
constexpr int genmidi_programs = 128;
constexpr int genmidi_first_percussion_key = 35;
constexpr int genmidi_last_percussion_key = 81;
constexpr u16 genmidi_fixed_pitch = 0x0001;
constexpr u16 genmidi_two_voices = 0x0004;
// The lump's name in a game archive.
constexpr char genmidi_lump_name[] = "GENMIDI";

// One operator's bytes, each the value of its chip register: 0x20
// (tremolo, vibrato, sustain, key scale rate, multiple), 0x60 (attack,
// decay), 0x80 (sustain, release), 0xE0 (waveform), and 0x40 (key scale in
// bits 7-6, output level 0-63), which comes as two bytes.
struct genmidi_operator_t {
    u8 character;
    u8 attackdecay;
    u8 sustainrelease;
    u8 waveform;
    u8 keyscale;
    u8 level;
};

struct genmidi_voice_t {
    genmidi_operator_t modulator;
    u8 feedback;  // 0xC0: feedback and connection; bit 0 set: additive, both operators heard
    genmidi_operator_t carrier;
    s16 noteoffset;  // added to the note of an instrument that is not fixed-pitch
};

struct genmidi_instrument_t {
    u16 flags;      // genmidi_fixed_pitch, genmidi_two_voices
    u8 finetune;    // of the second voice
    u8 fixednote;   // the note of a fixed-pitch instrument
    genmidi_voice_t voice[2];
};

struct genmidi_t {
    genmidi_instrument_t instrument[genmidi_instruments];
};

// Reads the bank from a GENMIDI lump of genmidi_size bytes, or from the
// last lump of that name in a game archive. Returns false after saying why
// it is not a bank.
bool genmidi_read(callctx_t* cx, const u8* data, std::size_t len, genmidi_t* bank);
