// Builders for MUS file bytes in tests.
#pragma once

#include <cstddef>

#include "midibytes.h"

// Sets the little-endian 16-bit header field at `offset`.
void setfield(bytes* file, std::size_t offset, u16 value);

// `file` with that field set.
bytes withfield(bytes file, std::size_t offset, u16 value);

// A file with no instruments whose header describes `score` truly; its
// first event is at offset 16.
bytes musfile(const bytes& score);
