#include "musout/pipeline.h"

#include "musin/musread.h"
#include "midiin/parsemidi.h"

// After the reader refused the file: its closing line, unless memory ran out.
static tonexlat_status notmidi(callctx_t* cx) {
    if (cx->outofmemory) return TONEXLAT_OUT_OF_MEMORY;
    say(cx, "some failure in parsemidi\n");
    return TONEXLAT_NOT_MIDI;
}

tonexlat_status convert_file(callctx_t* cx, const u8* data, std::size_t len,
                             const convobserver_t* observer, u8** mus, std::size_t* muslen) {
    *mus = nullptr;
    *muslen = 0;
    songscan_t scan;
    if (!scanmidi(cx, data, len, &scan)) return notmidi(cx);
    if (scan.mode == format_simultaneous) say(cx, "merging tracks on type 1 file\n");
    const int ok = convert_scan_mem(cx, &scan, observer, mus, muslen);
    freescan(&scan);
    if (ok) return TONEXLAT_OK;
    return cx->outofmemory ? TONEXLAT_OUT_OF_MEMORY : TONEXLAT_CANNOT_CONVERT;
}

tonexlat_status dump_file(callctx_t* cx, const u8* data, std::size_t len, tonexlat_text_fn line,
                          void* opaque) {
    songscan_t scan;
    if (!scanmidi(cx, data, len, &scan)) return notmidi(cx);
    const int ok = dump_scan(cx, &scan, line, opaque);
    freescan(&scan);
    return ok ? TONEXLAT_OK : TONEXLAT_OUT_OF_MEMORY;
}

tonexlat_status dump_mus_file(callctx_t* cx, const u8* data, std::size_t len, tonexlat_text_fn line,
                              void* opaque) {
    char reason[musread_error_size];
    if (dump_mus(data, len, line, opaque, reason)) return TONEXLAT_OK;
    sayf(cx, "%s\n", reason);
    return TONEXLAT_NOT_MUS;
}
