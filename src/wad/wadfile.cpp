#include "wad/wadfile.h"

#include <cstdio>
#include <cstring>

static u32 le32(const u8* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// A signed 32-bit field that is negative.
static bool negative(u32 field) { return field & 0x80000000u; }

static long signedfield(u32 field) { return static_cast<long>(static_cast<s32>(field)); }

bool iswadfile(const u8* data, std::size_t len) {
    return len >= wad_id_size && (std::memcmp(data, "IWAD", wad_id_size) == 0 ||
                                  std::memcmp(data, "PWAD", wad_id_size) == 0);
}

wadlump_t wad_lump(const wad_t* wad, u32 index) {
    const u8* entry = wad->data + wad->directory + std::size_t{index} * wad_entry_size;
    wadlump_t lump;
    lump.offset = le32(entry);
    lump.size = le32(entry + wad_entry_off_size);
    const u8* name = entry + wad_entry_off_name;
    lump.namelen = 0;
    while (lump.namelen < wad_name_size && name[lump.namelen]) lump.namelen++;
    std::memcpy(lump.name, name, lump.namelen);
    lump.name[lump.namelen] = 0;
    lump.data = lump.size ? wad->data + lump.offset : nullptr;
    return lump;
}

struct shown_t {
    char* text;
    std::size_t len;
};

static void addshown(void* opaque, const char* text, std::size_t len) {
    auto* s = static_cast<shown_t*>(opaque);
    std::memcpy(s->text + s->len, text, len);
    s->len += len;
}

std::size_t wad_showname(const wadlump_t* lump, escapeform_t form, char* out) {
    shown_t s{out, 0};
    escapebytes(reinterpret_cast<const unsigned char*>(lump->name), lump->namelen, form, addshown, &s);
    out[s.len] = 0;
    return s.len;
}

void wad_label(const wadlump_t* lump, u32 index, char* out) {
    if (lump->namelen == 0)
        std::snprintf(out, wad_shown_name_size, "lump %lu", static_cast<unsigned long>(index));
    else
        wad_showname(lump, escape_text, out);
}

// Says why entry `index` fails, with its name shown safely.
static bool badentry(callctx_t* cx, const wad_t* wad, u32 index, const char* why) {
    const wadlump_t lump = wad_lump(wad, index);
    char shown[wad_shown_name_size];
    wad_showname(&lump, escape_text, shown);
    sayf(cx, "wad: lump %lu (%s) %s: offset %ld, size %ld, file %llu bytes\n", static_cast<unsigned long>(index),
         shown, why, signedfield(lump.offset), signedfield(lump.size), static_cast<unsigned long long>(wad->len));
    return false;
}

// The header's count and directory offset against the file.
static bool checkdirectory(callctx_t* cx, const wad_t* wad) {
    const unsigned long long len = wad->len;
    if (negative(wad->count)) {
        sayf(cx, "wad: negative lump count %ld\n", signedfield(wad->count));
        return false;
    }
    const unsigned long long dirbytes = u64{wad->count} * wad_entry_size;
    if (dirbytes > len - wad_header_size) {
        sayf(cx, "wad: a lump count of %lu needs a directory of %llu bytes, more than the file of %llu bytes holds\n",
             static_cast<unsigned long>(wad->count), dirbytes, len);
        return false;
    }
    if (negative(wad->directory) || wad->directory > len) {
        sayf(cx, "wad: directory offset %ld is outside the file of %llu bytes\n", signedfield(wad->directory), len);
        return false;
    }
    if (dirbytes > len - wad->directory) {
        sayf(cx, "wad: the directory of %lu lumps at offset %lu runs past the end of the file of %llu bytes\n",
             static_cast<unsigned long>(wad->count), static_cast<unsigned long>(wad->directory), len);
        return false;
    }
    return true;
}

bool wad_open(callctx_t* cx, const u8* data, std::size_t len, wad_t* wad) {
    if (!iswadfile(data, len)) {
        say(cx, "wad: not a WAD file (no IWAD or PWAD header)\n");
        return false;
    }
    if (len < wad_header_size) {
        sayf(cx, "wad: the file of %llu bytes is shorter than the header of %llu\n",
             static_cast<unsigned long long>(len), static_cast<unsigned long long>(wad_header_size));
        return false;
    }
    wad->data = data;
    wad->len = len;
    wad->count = le32(data + wad_off_count);
    wad->directory = le32(data + wad_off_directory);
    if (!checkdirectory(cx, wad)) return false;
    for (u32 i = 0; i < wad->count; i++) {
        const u8* entry = data + wad->directory + std::size_t{i} * wad_entry_size;
        const u32 offset = le32(entry), size = le32(entry + wad_entry_off_size);
        if (negative(size)) return badentry(cx, wad, i, "has a negative size");
        if (size == 0) continue;  // a marker
        if (negative(offset)) return badentry(cx, wad, i, "has a negative offset");
        if (offset > len || size > len - offset) return badentry(cx, wad, i, "runs past the end of the file");
    }
    return true;
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

long wad_findlump(const wad_t* wad, const char* name) {
    const std::size_t namelen = std::strlen(name);
    if (namelen > wad_name_size) return -1;
    for (u32 i = wad->count; i-- > 0;) {
        const wadlump_t lump = wad_lump(wad, i);
        if (lump.namelen != namelen) continue;
        std::size_t k = 0;
        while (k < namelen && upper(lump.name[k]) == upper(name[k])) k++;
        if (k == namelen) return static_cast<long>(i);
    }
    return -1;
}
