// A renderer's whole output gathered in memory for the output file: the
// WAV file of its sound, or the text of its register log; with a progress
// line on standard error while a long render runs on a terminal.
#pragma once

#include <cstddef>

#include "clibuffer.h"
#include "tonexlat/tonexlat.h"

struct renderout_t {
    unsigned char* data;  // from malloc; the caller frees it
    std::size_t len;
    std::size_t room;
};

// The WAV file, header and 16-bit little-endian stereo samples at `rate`;
// false after saying why (to `messages`).
bool renderwav(tonexlat_renderer* r, unsigned long rate, renderout_t* out, textbuffer_t* messages);

// The register log: a line "FRAME REG VALUE" a write, FRAME in decimal,
// REG in three and VALUE in two lowercase hex digits; false after the
// allocation's message.
bool renderregisters(tonexlat_renderer* r, renderout_t* out, textbuffer_t* messages);
