/*
 * Builds MUS files as byte vectors: a 16-byte header goes in front of a score, and 16-bit fields
 * are patched in afterwards.
 */
#include "musbytes.h"

constexpr std::size_t off_scorelen = 4;

void setfield(bytes* file, std::size_t offset, u16 value) {
    (*file)[offset] = static_cast<u8>(value & 0xFF);
    (*file)[offset + 1] = static_cast<u8>(value >> 8);
}

bytes withfield(bytes file, std::size_t offset, u16 value) {
    setfield(&file, offset, value);
    return file;
}

bytes musfile(const bytes& score) {
    // Byte 6 puts the score at 16, straight after the header.
    const bytes header = {'M', 'U', 'S', 0x1A, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes file = cat({header, score});
    setfield(&file, off_scorelen, static_cast<u16>(score.size()));
    return file;
}
