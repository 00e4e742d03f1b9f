// The MUS writer: turns one track of MIDI events into a MUS file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/callctx.h"
#include "base/ints.h"
#include "midiin/parsemidi.h"

// The events of one track in order: next gives the next event and its
// delta in MIDI ticks, or returns 0 after the last.
struct eventsource_t {
    int (*next)(void* opaque, const event_t** e, u32* delta);
    void* opaque;
};

// Told of every event the converter takes: first its delta in MIDI ticks
// from the event before it in the stream and the MUS tick on which it falls
// (before the delay to it is written, which may fail), then the MUS event
// it became (len 0: it was dropped).
struct convobserver_t {
    void (*arrive)(void* opaque, const event_t* e, u32 delta, u64 tick);
    void (*translated)(void* opaque, const event_t* e, const u8* mus, int len);
    void* opaque;
    // Non-null: a score past 65,535 bytes is not refused where it passes
    // the limit but measured to its end, its whole length stored here; the
    // conversion then fails with the usual reason.
    std::size_t* fullscorelen;
};

// Converts the events of `source`, timed by the division of `m` (whose
// mode and tracks are not looked at), into a new block holding the whole
// MUS file, which the caller releases with free(). Returns 1, or 0 after
// saying the reason (then *out is null and *outlen 0). `observer` may be null.
int convert_events_mem(callctx_t* cx, const midi_t* m, eventsource_t source,
                       const convobserver_t* observer, u8** out, std::size_t* outlen);

// The same for the one track of a song of format 0, whose mode is checked
// first: a song of another format is refused with the reason.
int convert_single_mem(callctx_t* cx, const midi_t* m, eventsource_t source,
                       const convobserver_t* observer, u8** out, std::size_t* outlen);

// The same for a scanned file, its events decoded from it as they are
// converted: a song of format 1 has its tracks merged; of any other format,
// its mode is checked as by convert_single_mem and its first track taken.
int convert_scan_mem(callctx_t* cx, const songscan_t* scan, const convobserver_t* observer, u8** out,
                     std::size_t* outlen);

// Converts the first track of a format-0 song the same way; a song of
// another format is refused with the reason.
int convert_midi_mem(callctx_t* cx, const midi_t* m, u8** out, std::size_t* outlen);

// Converts the song and writes the whole MUS file to outf. Returns 1, or 0
// after saying the reason, in which case nothing has been written. Errors
// of the stream itself are left for the caller to find with ferror.
int convert_midi(callctx_t* cx, const midi_t* m, std::FILE* outf);
