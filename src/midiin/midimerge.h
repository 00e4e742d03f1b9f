// The format-1 merge: all tracks of a song interleaved into one, in time order.
#pragma once

#include "base/callctx.h"
#include "midiin/parsemidi.h"

// A track in the queue of tracks that have events left: the tick of the
// merged timeline on which its next event falls.
struct pending_t {
    u64 due;
    u32 track;
};

// Gives track `track`'s next event, or returns 0 after its last.
using fetchevent_fn = int (*)(void* opaque, u32 track, event_t* e);

// The merged track as it is taken, one event at a time, from the tracks of a
// format-1 song, whose events `fetch` gives track by track.
struct mergestream_t {
    fetchevent_fn fetch;
    void* opaque;
    u64 now;         // ticks of the merged track so far
    event_t* next;   // per track: its next event not yet taken
    u64* lasttaken;  // per track: tick of its last taken event, or 0
    u8* trackended;  // per track: its end-of-track event has come
    u32 unended;     // tracks whose end-of-track event has not come yet
    pending_t* heap;
    u32 heapsize;
    event_t taken;   // the event given last
};

// Starts the merge of `numtracks` tracks. Returns 0 when memory ran out
// (then there is nothing to close).
int mergestream_open(callctx_t* cx, mergestream_t* s, u32 numtracks, fetchevent_fn fetch,
                     void* opaque);

// Gives the next event of the merged track and its delta there, or returns
// 0 after the last. The event stays valid until the next call; its payload
// is the track's own, not a copy.
int mergestream_next(mergestream_t* s, const event_t** e, u32* delta);

void mergestream_close(mergestream_t* s);

// Returns a new one-track format-0 song holding copies of every event of
// `in`, or null when `in` is null or not of format 1, or when memory ran
// out (which marks cx). `in` is only read.
midi_t* mergemode1(callctx_t* cx, const midi_t* in);
