// An archive's directory as data: every lump with its kind, and for each
// music lump whether it converts and the size of its MUS score.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "tonexlat/tonexlat.h"

// Opens the archive and lists it into *listing, a block for free(), as
// tonexlat_wad_list does. Returns TONEXLAT_OK, TONEXLAT_NOT_WAD or
// TONEXLAT_OUT_OF_MEMORY.
tonexlat_status wad_list(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_listing** listing);
