// The public calls on game archives: thin wrappers, each with its own context.
#include "tonexlat/tonexlat.h"

#include "base/callctx.h"
#include "wad/wadconvert.h"
#include "wad/wadextract.h"
#include "wad/wadfile.h"
#include "wad/wadlist.h"
#include "wad/wadmusic.h"
#include "wad/wadprint.h"

static bool converts(tonexlat_wad_target target) {
    return target == TONEXLAT_WAD_TO_MUS || target == TONEXLAT_WAD_TO_MIDI;
}

tonexlat_status tonexlat_wad_convert(const void* wad, size_t wad_len, tonexlat_wad_target target, int keep_going,
                                     void** out, size_t* out_len, tonexlat_message_fn message, void* opaque) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    if ((!wad && wad_len != 0) || !out || !out_len || !converts(target)) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    u8* archive;
    const tonexlat_status status =
        wad_convert(&cx, static_cast<const u8*>(wad), wad_len, target, keep_going != 0, &archive, out_len);
    *out = archive;
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_wad_list(const void* wad, size_t wad_len, tonexlat_wad_listing** listing,
                                  tonexlat_message_fn message, void* opaque) {
    if (listing) *listing = nullptr;
    if ((!wad && wad_len != 0) || !listing) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    return callctx_finish(&cx, wad_list(&cx, static_cast<const u8*>(wad), wad_len, listing));
}

tonexlat_status tonexlat_wad_list_report(const tonexlat_wad_listing* listing, const char* name,
                                         tonexlat_check_format format, char** text, size_t* text_len) {
    if (text) *text = nullptr;
    if (text_len) *text_len = 0;
    if (!listing || !name || !text || !text_len) return TONEXLAT_INVALID_ARGUMENT;
    bool printed;
    if (format == TONEXLAT_CHECK_TEXT)
        printed = print_wad_text(name, listing, text, text_len);
    else if (format == TONEXLAT_CHECK_JSON)
        printed = print_wad_json(name, listing, text, text_len);
    else
        return TONEXLAT_INVALID_ARGUMENT;
    return printed ? TONEXLAT_OK : TONEXLAT_OUT_OF_MEMORY;
}

tonexlat_status tonexlat_wad_extract(const void* wad, size_t wad_len, tonexlat_wad_target target, int keep_going,
                                     tonexlat_wad_files** files, tonexlat_message_fn message, void* opaque) {
    if (files) *files = nullptr;
    if ((!wad && wad_len != 0) || !files || (!converts(target) && target != TONEXLAT_WAD_AS_THEY_ARE))
        return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    return callctx_finish(&cx, wad_extract(&cx, static_cast<const u8*>(wad), wad_len, target, keep_going != 0, files));
}

tonexlat_status tonexlat_wad_find(const void* wad, size_t wad_len, const char* name, long* index,
                                  size_t* song_offset, size_t* song_size, tonexlat_message_fn message,
                                  void* opaque) {
    if (index) *index = -1;
    if (song_offset) *song_offset = 0;
    if (song_size) *song_size = 0;
    if ((!wad && wad_len != 0) || !name || !index || !song_offset || !song_size) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    wad_t archive;
    if (!wad_open(&cx, static_cast<const u8*>(wad), wad_len, &archive)) return callctx_finish(&cx, TONEXLAT_NOT_WAD);
    *index = wad_findlump(&archive, name);
    if (*index >= 0) {
        const wadlump_t lump = wad_lump(&archive, static_cast<u32>(*index));
        const u8* song;
        std::size_t len;
        wad_song(&lump, wad_lumpkind(&lump), &song, &len);
        *song_offset = song ? static_cast<std::size_t>(song - archive.data) : 0;
        *song_size = len;
    }
    return callctx_finish(&cx, TONEXLAT_OK);
}
