// Reading a game archive (WAD): its identification, then a directory of
// lumps, each an offset, a size and an 8-byte name, all little-endian.
// The directory is checked whole when the archive is opened, so that no
// later step can read past the file.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/escape.h"
#include "base/ints.h"

constexpr std::size_t wad_header_size = 12;
constexpr std::size_t wad_entry_size = 16;
constexpr std::size_t wad_name_size = 8;
constexpr std::size_t wad_id_size = 4;
constexpr std::size_t wad_off_count = 4;
constexpr std::size_t wad_off_directory = 8;
constexpr std::size_t wad_entry_off_size = 4;
constexpr std::size_t wad_entry_off_name = 8;
// Offsets, sizes and the count are signed 32-bit numbers: no archive, and
// no offset in one, can pass this.
constexpr u32 wad_field_max = 0x7FFFFFFF;
// A name as messages and listings show it: each byte takes at most six
// characters escaped ("\u001b"), and a zero byte ends it.
constexpr std::size_t wad_shown_name_size = 6 * wad_name_size + 1;

struct wad_t {
    const u8* data;  // the whole file, which the caller keeps
    std::size_t len;
    u32 count;       // directory entries
    u32 directory;   // the directory's offset
};

// One directory entry. A lump of size 0 is a marker, whose offset means
// nothing; every other lump lies inside the file.
struct wadlump_t {
    u32 offset;
    u32 size;
    char name[wad_name_size + 1];  // the name's bytes up to its first NUL, and a NUL
    std::size_t namelen;
    const u8* data;                // null for a marker
};

// True when the data starts as an archive does ("IWAD" or "PWAD").
bool iswadfile(const u8* data, std::size_t len);

// Reads the header and checks every entry of the directory. Returns false
// after saying why, naming the entry where the archive fails.
bool wad_open(callctx_t* cx, const u8* data, std::size_t len, wad_t* wad);

// Entry `index` (below wad->count) of an opened archive.
wadlump_t wad_lump(const wad_t* wad, u32 index);

// The index of the last entry whose name is `name` (ASCII letters compared
// without case, as the engine looks names up), or -1.
long wad_findlump(const wad_t* wad, const char* name);

// The lump's name escaped as file names are in reports, into `out`
// (wad_shown_name_size bytes, zero-terminated); gives its length.
std::size_t wad_showname(const wadlump_t* lump, escapeform_t form, char* out);

// What names the lump in a message: its shown name, or "lump N" for a lump
// whose name is empty. `out` is wad_shown_name_size bytes.
void wad_label(const wadlump_t* lump, u32 index, char* out);
