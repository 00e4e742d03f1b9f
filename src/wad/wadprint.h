// An archive's listing as tonexlat-wad list prints it: a line for the
// archive and one for each lump, or one JSON object on one line
// (docs/wad.md gives the schema).
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

// The report of `listing` for the file `name` into *text, a block for
// free() with *len bytes and a zero byte after them. False when memory ran
// out (then *text is null).
bool print_wad_text(const char* name, const tonexlat_wad_listing* listing, char** text, std::size_t* len);
bool print_wad_json(const char* name, const tonexlat_wad_listing* listing, char** text, std::size_t* len);
