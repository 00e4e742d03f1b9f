#include "musout/pipeline.h"

#include <cstdlib>

#include "midiin/midimerge.h"
#include "musin/musread.h"
#include "midiin/parsemidi.h"
#include "base/smalloc.h"

// After the reader refused the file: its closing line, unless memory ran out.
static tonexlat_status notmidi(callctx_t* cx) {
    if (cx->outofmemory) return TONEXLAT_OUT_OF_MEMORY;
    say(cx, "some failure in parsemidi\n");
    return TONEXLAT_NOT_MIDI;
}

static int nextmerged(void* opaque, const event_t** e, u32* delta) {
    return mergestream_next(static_cast<mergestream_t*>(opaque), e, delta);
}

// The tracks go to the converter as they are decoded from the file, merged
// on the way for format 1, so no event array of the song is ever held.
static int convertmerged(callctx_t* cx, const songscan_t* scan, const midi_t* timing,
                         const convobserver_t* observer, u8** mus, std::size_t* muslen) {
    auto* cursors = static_cast<eventcursor_t*>(
        smalloc(cx, std::size_t{scan->numtracks} * sizeof(eventcursor_t)));
    if (!cursors) return 0;
    for (u32 i = 0; i < scan->numtracks; i++) cursors[i] = trackcursor(scan, i);
    mergestream_t merge;
    int ok = mergestream_open(cx, &merge, scan->numtracks, cursors_next, cursors);
    if (ok) {
        ok = convert_events_mem(cx, timing, eventsource_t{nextmerged, &merge}, observer, mus,
                                muslen);
        mergestream_close(&merge);
    }
    std::free(cursors);
    return ok;
}

tonexlat_status convert_file(callctx_t* cx, const u8* data, std::size_t len,
                             const convobserver_t* observer, u8** mus, std::size_t* muslen) {
    *mus = nullptr;
    *muslen = 0;
    songscan_t scan;
    if (!scanmidi(cx, data, len, &scan)) return notmidi(cx);
    // The converter looks only at the division of this song.
    midi_t timing{};
    timing.mode = scan.mode;
    timing.smpte_fps = scan.smpte_fps;
    timing.timing = scan.timing;
    int ok;
    if (scan.mode == format_simultaneous) {
        say(cx, "merging tracks on type 1 file\n");
        ok = convertmerged(cx, &scan, &timing, observer, mus, muslen);
    } else {
        trackreader_t first{trackcursor(&scan, 0), {}};
        ok = convert_single_mem(cx, &timing, eventsource_t{trackreader_next, &first}, observer, mus,
                                muslen);
    }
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
