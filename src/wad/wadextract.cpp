#include "wad/wadextract.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/smalloc.h"
#include "wad/wadconvert.h"
#include "wad/wadmusic.h"

// Names that Windows gives to devices, whatever extension follows them.
static const char* const device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5",   "COM6",
    "COM7", "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",
    "LPT8", "LPT9", "CONIN$", "CONOUT$"};

static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes kept in a file name as they are: printable ASCII but for what some
// file system or shell reads as more than a letter, and "%" and "~", which
// the escapes and the index use.
static bool plainbyte(unsigned char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("/\\:*?\"<>|%~", c);
}

static bool isdevicename(const wadlump_t* lump) {
    std::size_t stem = 0;
    while (stem < lump->namelen && lump->name[stem] != '.') stem++;
    for (const char* device : device_names) {
        if (std::strlen(device) != stem) continue;
        std::size_t k = 0;
        while (k < stem && upper(lump->name[k]) == device[k]) k++;
        if (k == stem) return true;
    }
    return false;
}

void wad_filename(const wadlump_t* lump, u32 index, bool indexed, tonexlat_wad_kind kind, char* out) {
    static const char hex[] = "0123456789ABCDEF";
    const bool device = isdevicename(lump);
    std::size_t n = 0;
    for (std::size_t i = 0; i < lump->namelen; i++) {
        const auto c = static_cast<unsigned char>(lump->name[i]);
        // No name starts or ends with a dot, so none is "." or ".." or
        // hidden, and no two dots stand together, the extension's included.
        const bool dot = c == '.' && (i == 0 || i + 1 == lump->namelen || lump->name[i - 1] == '.' ||
                                      lump->name[i + 1] == '.');
        if (plainbyte(c) && !dot && !(device && i == 0)) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    if (indexed || lump->namelen == 0)
        n += static_cast<std::size_t>(std::snprintf(out + n, wad_file_name_size - n, "~%lu",
                                                    static_cast<unsigned long>(index)));
    std::memcpy(out + n, kind == TONEXLAT_WAD_MUS ? ".mus" : ".mid", 5);
}

static bool isfile(const wadentry_t* e) { return e->kind == TONEXLAT_WAD_MUS || e->kind == TONEXLAT_WAD_MIDI; }

// The entries as they are: an RMID lump's bytes are the MIDI file inside,
// which is what a program that opens a .mid file reads.
// The MIDI lumps that are the input's bytes, their RMID files opened.
static void openrmid(const wad_t* wad, wadentry_t* entries) {
    for (u32 i = 0; i < wad->count; i++) {
        wadentry_t* e = &entries[i];
        if (e->kind != TONEXLAT_WAD_MIDI || e->owned || e->data != wad_lump(wad, i).data) continue;
        const wadlump_t lump = wad_lump(wad, i);
        const u8* song;
        std::size_t len;
        if (wad_midisong(&lump, &song, &len)) {
            e->data = song;
            e->len = len;
        }
    }
}

static bool samename(const wadlump_t* a, const wadlump_t* b) {
    if (a->namelen != b->namelen) return false;
    for (std::size_t k = 0; k < a->namelen; k++)
        if (upper(a->name[k]) != upper(b->name[k])) return false;
    return true;
}

static bool namebefore(const wad_t* wad, u32 a, u32 b) {
    const wadlump_t x = wad_lump(wad, a), y = wad_lump(wad, b);
    for (std::size_t k = 0; k < x.namelen && k < y.namelen; k++)
        if (upper(x.name[k]) != upper(y.name[k])) return upper(x.name[k]) < upper(y.name[k]);
    return x.namelen != y.namelen ? x.namelen < y.namelen : a < b;
}

// Marks in `indexed` each of the `count` lumps at `files` whose name
// another of them has, without case.
static void findduplicates(const wad_t* wad, u32* files, u32 count, bool* indexed) {
    std::sort(files, files + count, [wad](u32 a, u32 b) { return namebefore(wad, a, b); });
    for (u32 k = 0; k + 1 < count; k++) {
        const wadlump_t a = wad_lump(wad, files[k]), b = wad_lump(wad, files[k + 1]);
        if (samename(&a, &b)) indexed[files[k]] = indexed[files[k + 1]] = true;
    }
    std::sort(files, files + count);
}

static char* copytext(char* at, const char* text, std::size_t len) {
    std::memcpy(at, text, len);
    at[len] = 0;
    return at + len + 1;
}

static tonexlat_status packfiles(callctx_t* cx, const wad_t* wad, const wadentry_t* entries,
                                 tonexlat_wad_files** out) {
    u32 count = 0;
    for (u32 i = 0; i < wad->count; i++) count += isfile(&entries[i]);
    if (count == 0) say(cx, "wad: no music lumps, nothing extracted\n");
    auto* files = static_cast<u32*>(smalloc(cx, std::size_t{count} * sizeof(u32)));
    auto* indexed = static_cast<bool*>(scalloc(cx, std::size_t{wad->count} * sizeof(bool)));
    auto* names = static_cast<char*>(smalloc(cx, std::size_t{count} * wad_file_name_size));
    tonexlat_status status = TONEXLAT_OUT_OF_MEMORY;
    std::size_t size = sizeof(tonexlat_wad_files) + std::size_t{count} * sizeof(tonexlat_wad_file);
    if (files && indexed && names) {
        for (u32 i = 0, n = 0; i < wad->count; i++)
            if (isfile(&entries[i])) files[n++] = i;
        findduplicates(wad, files, count, indexed);
        for (u32 k = 0; k < count; k++) {
            const wadlump_t lump = wad_lump(wad, files[k]);
            char* name = names + std::size_t{k} * wad_file_name_size;
            wad_filename(&lump, files[k], indexed[files[k]], entries[files[k]].kind, name);
            size += lump.namelen + 1 + std::strlen(name) + 1 + entries[files[k]].len;
        }
        auto* block = static_cast<u8*>(smalloc(cx, size));
        if (block) {
            auto* set = reinterpret_cast<tonexlat_wad_files*>(block);
            auto* list = reinterpret_cast<tonexlat_wad_file*>(block + sizeof *set);
            char* text = reinterpret_cast<char*>(list + count);
            set->count = count;
            set->files = list;
            for (u32 k = 0; k < count; k++) {
                const wadlump_t lump = wad_lump(wad, files[k]);
                const wadentry_t* e = &entries[files[k]];
                const char* name = names + std::size_t{k} * wad_file_name_size;
                tonexlat_wad_file* f = &list[k];
                f->index = files[k];
                f->kind = e->kind;
                f->name = text;
                text = copytext(text, lump.name, lump.namelen);
                f->file_name = text;
                text = copytext(text, name, std::strlen(name));
                f->data = text;
                f->len = e->len;
                if (e->len) std::memcpy(text, e->data, e->len);
                text += e->len;
            }
            *out = set;
            status = TONEXLAT_OK;
        }
    }
    std::free(names);
    std::free(indexed);
    std::free(files);
    return status;
}

tonexlat_status wad_extract(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_target target,
                            bool keepgoing, tonexlat_wad_files** files) {
    *files = nullptr;
    wad_t wad;
    if (!wad_open(cx, data, len, &wad)) return TONEXLAT_NOT_WAD;
    auto* entries = static_cast<wadentry_t*>(smalloc(cx, std::size_t{wad.count} * sizeof(wadentry_t)));
    if (!entries) return TONEXLAT_OUT_OF_MEMORY;
    tonexlat_status status = TONEXLAT_OK;
    if (target == TONEXLAT_WAD_AS_THEY_ARE)
        status = wad_readentries(cx, &wad, entries) ? TONEXLAT_OK : TONEXLAT_OUT_OF_MEMORY;
    else
        status = wad_convertentries(cx, &wad, target, keepgoing, entries);
    if (status == TONEXLAT_OK) {
        openrmid(&wad, entries);
        status = packfiles(cx, &wad, entries, files);
        wad_freeentries(entries, wad.count);
    }
    std::free(entries);
    return status;
}
