// Builders for Standard MIDI File bytes in tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "base/ints.h"

using bytes = std::vector<u8>;

// Variable-length number as a MIDI file writes it.
bytes varlen(u32 value);

// A chunk: four-character id, big-endian 32-bit length, then the body.
bytes chunk(const char* id, const bytes& body);

// A header chunk with the given format, track count and division.
bytes mthd(u16 format, u16 numtracks, u16 division);

// A whole file: header with the track count taken from `tracks`, then one
// MTrk chunk per body, each with its true length.
bytes smf(u16 format, u16 division, const std::vector<bytes>& tracks);

// Concatenation.
bytes cat(std::initializer_list<bytes> parts);

// The end-of-track event at the given delta.
bytes endoftrack(u32 delta = 0);

// A meta event with the given type and payload.
bytes meta(u32 delta, u8 type, const bytes& payload);

// A channel event: delta, status, then the data bytes.
bytes ev(u32 delta, std::initializer_list<u8> statusanddata);

// Reads a whole file; fails the current test when it can't.
bytes readbytes(const std::string& path);
void writebytes(const std::string& path, const bytes& data);
