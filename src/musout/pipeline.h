// What happens between reading a MIDI file and writing what comes of it,
// the same for the commands and for programs that embed the library.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "musout/convert.h"
#include "base/ints.h"

// Parses the file, merges a format-1 song (saying "merging tracks on type 1
// file") and converts it. On TONEXLAT_OK *mus is a new block of *muslen
// bytes for the caller to free(); otherwise it is null and the messages
// have said why. `observer` (may be null) is told of every event converted.
tonexlat_status convert_file(callctx_t* cx, const u8* data, std::size_t len,
                             const convobserver_t* observer, u8** mus, std::size_t* muslen);

// Checks the file as the conversion does and gives its dump to `line`, one
// line a call, decoding each event from the file as it is shown.
tonexlat_status dump_file(callctx_t* cx, const u8* data, std::size_t len, tonexlat_text_fn line,
                          void* opaque);

// Gives the dump of a MUS file to `line`; a malformed file's dump ends with
// the reader's fault, which is also said as the reason (TONEXLAT_NOT_MUS).
tonexlat_status dump_mus_file(callctx_t* cx, const u8* data, std::size_t len, tonexlat_text_fn line,
                              void* opaque);
