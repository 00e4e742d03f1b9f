// An archive's music lumps as files, each with a name that is safe to
// write in any directory: no separator, no "..", no control byte, nothing
// that a file system or Windows reads as more than a name.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "tonexlat/tonexlat.h"
#include "wad/wadfile.h"

// A file name: the name escaped (three bytes each at most), "~" and an
// index of ten digits, the extension and a zero byte.
constexpr std::size_t wad_file_name_size = 3 * wad_name_size + 1 + 10 + 4 + 1;

// The file name for the lump's bytes of `kind` (MUS or MIDI) into `out`
// (wad_file_name_size bytes): its escaped name, with "~INDEX" when
// `indexed` or when the name is empty, then ".mus" or ".mid".
void wad_filename(const wadlump_t* lump, u32 index, bool indexed, tonexlat_wad_kind kind, char* out);

// Opens the archive and gives every music lump as a file, as
// tonexlat_wad_extract does, into *files (a block for free()). Returns
// TONEXLAT_OK, TONEXLAT_NOT_WAD, TONEXLAT_CANNOT_CONVERT or
// TONEXLAT_OUT_OF_MEMORY.
tonexlat_status wad_extract(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_target target,
                            bool keepgoing, tonexlat_wad_files** files);
