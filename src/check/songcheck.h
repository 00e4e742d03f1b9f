// Will a song play right in the original engine? The analysis behind
// tonexlat-check and tonexlat_check: a MIDI file is converted along the
// command's own path (nothing is written), and what the converter dropped,
// what the MUS events it made would do in the engine's player, and the MUS
// file itself are examined; a MUS file is read and examined the same way.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "tonexlat/tonexlat.h"

// Checks the file (MIDI or MUS, told by its first bytes) into *result, a
// new block for tonexlat_free, the voice risks judged by the driver version
// `driver` (an opl_version_t), the report to show every version's counts
// when `alldrivers` is set. Returns TONEXLAT_OK, or
// TONEXLAT_OUT_OF_MEMORY with *result null and cx marked. The check's own
// messages stay inside it: cx is for its allocations.
tonexlat_status checksong(callctx_t* cx, const u8* data, std::size_t len, int driver, bool alldrivers,
                          tonexlat_check_result** result);
