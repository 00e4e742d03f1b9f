// The MIDI writer: turns a MUS file into a Standard MIDI File of format 0
// that holds the MUS score and nothing else, one MIDI tick to a MUS tick.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"

// Reads the MUS file of `len` bytes at `mus` as players read it and writes
// it as MIDI: on TONEXLAT_OK *midi is a new block of *midilen bytes that
// the caller releases with free(). Otherwise *midi is null and *midilen 0,
// and the status says why: TONEXLAT_NOT_MUS after the MUS reader's reason
// (the file is not a MUS score that a player reads), TONEXLAT_CANNOT_CONVERT
// when the track would be too long for a MIDI file, TONEXLAT_OUT_OF_MEMORY
// after the allocator's message. Header oddities that players pass over,
// and data bytes too large for MIDI, are remarks.
tonexlat_status mus_to_midi(callctx_t* cx, const u8* mus, std::size_t len, u8** midi,
                            std::size_t* midilen);

// mus_to_midi with its bounds given, for tests: a MUS file of more than
// `unmeasured_max` bytes (mus_to_midi: one that could make a track of more
// than 4 GiB) has its track measured before it is built, and refused
// unbuilt when the track would pass `tracklen_max` bytes (mus_to_midi:
// 4 GiB), with only the remark of the header's score start said before the
// reason; a track built that passes it is refused at its end.
tonexlat_status mus_to_midi_bounded(callctx_t* cx, const u8* mus, std::size_t len, std::size_t unmeasured_max,
                                    u64 tracklen_max, u8** midi, std::size_t* midilen);
