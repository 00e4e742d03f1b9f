// The music lumps of an archive: what a lump holds, told by its first
// bytes, and one lump converted with its messages under its name.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "tonexlat/tonexlat.h"
#include "wad/wadfile.h"

constexpr u8 riff_magic[4] = {'R', 'I', 'F', 'F'};
constexpr u8 rmid_form[4] = {'R', 'M', 'I', 'D'};
constexpr u8 rmid_data_chunk[4] = {'d', 'a', 't', 'a'};
// "RIFF", the size of what follows, the form type; then chunks, each an
// id, a size and its bytes, padded to an even length.
constexpr std::size_t riff_header_size = 12;
constexpr std::size_t riff_off_form = 8;
constexpr std::size_t riff_chunk_header_size = 8;

// What the lump holds: a marker (size 0), MUS ("MUS" 0x1A), MIDI ("MThd",
// or a RIFF file of form RMID), or anything else.
tonexlat_wad_kind wad_lumpkind(const wadlump_t* lump);

// Where the Standard MIDI File of a MIDI lump lies: the whole lump, or the
// "data" chunk of an RMID file, cut at the lump's end. False, with *song
// null and *len 0, when an RMID file has no such chunk.
bool wad_midisong(const wadlump_t* lump, const u8** song, std::size_t* len);

// The lump's song: the MIDI file of a MIDI lump, else the lump's bytes.
void wad_song(const wadlump_t* lump, tonexlat_wad_kind kind, const u8** song, std::size_t* len);

// Converts lump `index`, of the kind that `target` converts from (MIDI for
// TONEXLAT_WAD_TO_MUS, MUS for TONEXLAT_WAD_TO_MIDI), as the commands
// convert a file, every message said on cx under the lump's name. On
// TONEXLAT_OK *out is a new block of *outlen bytes for free(); otherwise
// it is null, and the conversion's status is returned.
tonexlat_status wad_convertlump(callctx_t* cx, const wadlump_t* lump, u32 index, tonexlat_wad_target target,
                                u8** out, std::size_t* outlen);

// Says "NAME: TEXT" on cx, TEXT a literal with its line end.
void wad_saylump(callctx_t* cx, const wadlump_t* lump, u32 index, const char* text);
