// An archive's music converted: every music lump of one format turned into
// the other, once for each run of bytes that entries share, and the new
// archive written with every other lump as it was.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "tonexlat/tonexlat.h"
#include "wad/wadfile.h"

// What an entry's data becomes.
struct wadentry_t {
    tonexlat_wad_kind kind;  // of the bytes below
    const u8* data;          // the input's bytes, or `owned`
    std::size_t len;
    u8* owned;               // a conversion, for free(); null
    u32 first;               // the first entry with the same data in the input (its own index if none)
};

// Fills entries[0 .. wad->count) with the lumps as the input has them,
// each with the first entry whose offset and size it has. False when
// memory ran out.
bool wad_readentries(callctx_t* cx, const wad_t* wad, wadentry_t* entries);

// Fills entries[0 .. wad->count) for `target`: every lump of the kind it
// converts from converted, once for entries that share their bytes, the
// messages said under the lumps' names in directory order. A lump that
// fails is kept as it was; unless `keepgoing`, the call then fails with
// TONEXLAT_CANNOT_CONVERT once every lump has been tried. Returns
// TONEXLAT_OK (the caller frees the entries with wad_freeentries),
// TONEXLAT_CANNOT_CONVERT or TONEXLAT_OUT_OF_MEMORY (the entries freed).
tonexlat_status wad_convertentries(callctx_t* cx, const wad_t* wad, tonexlat_wad_target target, bool keepgoing,
                                   wadentry_t* entries);

void wad_freeentries(wadentry_t* entries, u32 count);

// The whole conversion: the archive at `data` opened, its music converted
// and the new archive written into *out (a block for free()), with the
// input's identification, the lumps' data in directory order (shared data
// once), then the directory. Returns TONEXLAT_OK, TONEXLAT_NOT_WAD,
// TONEXLAT_CANNOT_CONVERT or TONEXLAT_OUT_OF_MEMORY.
tonexlat_status wad_convert(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_target target,
                            bool keepgoing, u8** out, std::size_t* outlen);
