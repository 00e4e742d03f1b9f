#include "wad/wadconvert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/smalloc.h"
#include "wad/wadmusic.h"

static void put32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

static bool before(const wadentry_t* e, u32 a, u32 b) {
    if (e[a].data != e[b].data) return e[a].data < e[b].data;
    if (e[a].len != e[b].len) return e[a].len < e[b].len;
    return a < b;
}

// Marks each entry whose bytes (offset and size) an earlier entry has.
// Archives usually hold their lumps in the directory's order, where such
// entries stand side by side; any other order is sorted first.
static bool findshared(callctx_t* cx, wadentry_t* e, u32 count) {
    u32 lumps = 0;
    bool inorder = true;
    u32 last = 0;
    for (u32 i = 0; i < count; i++) {
        e[i].first = i;
        if (e[i].kind == TONEXLAT_WAD_MARKER) continue;
        if (lumps++ > 0 && !before(e, last, i)) inorder = false;
        last = i;
    }
    if (inorder) {
        for (u32 i = 0, previous = 0, seen = 0; i < count; i++) {
            if (e[i].kind == TONEXLAT_WAD_MARKER) continue;
            if (seen++ > 0 && e[i].data == e[previous].data && e[i].len == e[previous].len)
                e[i].first = e[previous].first;
            previous = i;
        }
        return true;
    }
    auto* order = static_cast<u32*>(smalloc(cx, std::size_t{lumps} * sizeof(u32)));
    if (!order) return false;
    for (u32 i = 0, n = 0; i < count; i++)
        if (e[i].kind != TONEXLAT_WAD_MARKER) order[n++] = i;
    std::sort(order, order + lumps, [e](u32 a, u32 b) { return before(e, a, b); });
    for (u32 k = 1; k < lumps; k++) {
        const u32 i = order[k], previous = order[k - 1];
        if (e[i].data == e[previous].data && e[i].len == e[previous].len) e[i].first = e[previous].first;
    }
    std::free(order);
    return true;
}

static tonexlat_wad_kind sourcekind(tonexlat_wad_target target) {
    return target == TONEXLAT_WAD_TO_MIDI ? TONEXLAT_WAD_MUS : TONEXLAT_WAD_MIDI;
}

static const char* kindword(tonexlat_wad_kind kind) { return kind == TONEXLAT_WAD_MUS ? "MUS" : "MIDI"; }

void wad_freeentries(wadentry_t* entries, u32 count) {
    for (u32 i = 0; i < count; i++) std::free(entries[i].owned);
}

// After every lump was tried: what came of them, as a remark or the reason.
static tonexlat_status summarise(callctx_t* cx, tonexlat_wad_target target, bool keepgoing, u32 tried, u32 failed) {
    const char* kind = kindword(sourcekind(target));
    if (tried == 0) {
        sayf(cx, "wad: no %s lumps, nothing converted\n", kind);
        return TONEXLAT_OK;
    }
    if (failed == 0 || keepgoing) return TONEXLAT_OK;
    sayf(cx, "wad: %lu of %lu %s lumps %s not convert\n", static_cast<unsigned long>(failed),
         static_cast<unsigned long>(tried), kind, failed == 1 ? "does" : "do");
    return TONEXLAT_CANNOT_CONVERT;
}

bool wad_readentries(callctx_t* cx, const wad_t* wad, wadentry_t* entries) {
    for (u32 i = 0; i < wad->count; i++) {
        const wadlump_t lump = wad_lump(wad, i);
        entries[i] = wadentry_t{wad_lumpkind(&lump), lump.data, lump.size, nullptr, i};
    }
    return findshared(cx, entries, wad->count);
}

tonexlat_status wad_convertentries(callctx_t* cx, const wad_t* wad, tonexlat_wad_target target, bool keepgoing,
                                   wadentry_t* entries) {
    const tonexlat_wad_kind from = sourcekind(target);
    if (!wad_readentries(cx, wad, entries)) return TONEXLAT_OUT_OF_MEMORY;
    u32 tried = 0, failed = 0;
    for (u32 i = 0; i < wad->count; i++) {
        wadentry_t* e = &entries[i];
        if (e->kind != from) continue;
        if (e->first != i) {
            const wadentry_t* shared = &entries[e->first];
            e->kind = shared->kind;
            e->data = shared->data;
            e->len = shared->len;
            continue;
        }
        tried++;
        const wadlump_t lump = wad_lump(wad, i);
        const tonexlat_status status = wad_convertlump(cx, &lump, i, target, &e->owned, &e->len);
        if (status == TONEXLAT_OUT_OF_MEMORY) {
            wad_freeentries(entries, i);
            return status;
        }
        if (status == TONEXLAT_OK) {
            e->kind = target == TONEXLAT_WAD_TO_MIDI ? TONEXLAT_WAD_MIDI : TONEXLAT_WAD_MUS;
            e->data = e->owned;
            continue;
        }
        failed++;
        e->len = lump.size;
        if (keepgoing) wad_saylump(cx, &lump, i, "left as it was\n");
    }
    const tonexlat_status status = summarise(cx, target, keepgoing, tried, failed);
    if (status != TONEXLAT_OK) wad_freeentries(entries, wad->count);
    return status;
}

// Lays the archive out: its size, and each entry's offset in it.
static u64 layout(const wadentry_t* entries, u32 count, u32* offsets) {
    u64 at = wad_header_size;
    for (u32 i = 0; i < count; i++) {
        const wadentry_t* e = &entries[i];
        if (e->kind == TONEXLAT_WAD_MARKER) {
            offsets[i] = static_cast<u32>(std::min<u64>(at, wad_field_max));
        } else if (e->first != i) {
            offsets[i] = offsets[e->first];
        } else {
            offsets[i] = static_cast<u32>(std::min<u64>(at, wad_field_max));
            at += e->len;
        }
    }
    return at + u64{count} * wad_entry_size;
}

static tonexlat_status writearchive(callctx_t* cx, const wad_t* wad, const wadentry_t* entries, u8** out,
                                    std::size_t* outlen) {
    auto* offsets = static_cast<u32*>(smalloc(cx, std::size_t{wad->count} * sizeof(u32)));
    if (!offsets) return TONEXLAT_OUT_OF_MEMORY;
    const u64 total = layout(entries, wad->count, offsets);
    const u64 directory = total - u64{wad->count} * wad_entry_size;
    // Every offset, the directory's too, is a signed 32-bit number.
    if (directory > wad_field_max || total > SIZE_MAX) {
        std::free(offsets);
        sayf(cx, "wad: the new archive's directory would start at byte %llu, past the %lu that a WAD file can "
                 "address\n",
             static_cast<unsigned long long>(directory), static_cast<unsigned long>(wad_field_max));
        return TONEXLAT_CANNOT_CONVERT;
    }
    u8* file = static_cast<u8*>(smalloc(cx, static_cast<std::size_t>(total)));
    if (!file) {
        std::free(offsets);
        return TONEXLAT_OUT_OF_MEMORY;
    }
    std::memcpy(file, wad->data, wad_id_size);
    put32(file + wad_off_count, wad->count);
    put32(file + wad_off_directory, static_cast<u32>(directory));
    u8* entry = file + directory;
    for (u32 i = 0; i < wad->count; i++, entry += wad_entry_size) {
        const wadentry_t* e = &entries[i];
        if (e->first == i && e->len) std::memcpy(file + offsets[i], e->data, e->len);
        put32(entry, offsets[i]);
        put32(entry + wad_entry_off_size, static_cast<u32>(e->len));
        // The name's eight bytes as they were, padding and all.
        std::memcpy(entry + wad_entry_off_name,
                    wad->data + wad->directory + std::size_t{i} * wad_entry_size + wad_entry_off_name,
                    wad_name_size);
    }
    std::free(offsets);
    *out = file;
    *outlen = static_cast<std::size_t>(total);
    return TONEXLAT_OK;
}

tonexlat_status wad_convert(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_target target,
                            bool keepgoing, u8** out, std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    wad_t wad;
    if (!wad_open(cx, data, len, &wad)) return TONEXLAT_NOT_WAD;
    auto* entries = static_cast<wadentry_t*>(smalloc(cx, std::size_t{wad.count} * sizeof(wadentry_t)));
    if (!entries) return TONEXLAT_OUT_OF_MEMORY;
    tonexlat_status status = wad_convertentries(cx, &wad, target, keepgoing, entries);
    if (status == TONEXLAT_OK) {
        status = writearchive(cx, &wad, entries, out, outlen);
        wad_freeentries(entries, wad.count);
    }
    std::free(entries);
    return status;
}
