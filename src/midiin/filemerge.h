// The tracks of a scanned file in time order, decoded from the file as the
// converter takes them: the merge of midimerge.h for a file's own bytes,
// compiled into the converter's loop, so that an event costs no call.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "midiin/parsemidi.h"
#include "midiin/quickevent.h"

// Where a track stands: where its next event's body follows the delta,
// which was read when the track was queued for it, and the running status
// as the status byte it repeats (0: none). A scanned track ends with its
// end-of-track event, which is the only one it has.
struct mergetrack_t {
    const u8* body;
    u8 running;
};

// A queued track's key: the tick of its next event, shifted past the track
// number, which breaks ties (the lowest-numbered track goes first); the
// header's track count is 16 bits. Every queued track's next event lies
// less than 2^28 ticks (the longest delta) after the event taken last: a
// key holds its tick modulo 2^48, and the difference of two keys, as a
// signed number, orders them as their ticks and track numbers would.
constexpr int merge_track_bits = 16;
constexpr u64 merge_track_mask = (u64{1} << merge_track_bits) - 1;

QUICK_INLINE bool merge_before(u64 a, u64 b) { return static_cast<std::int64_t>(a - b) < 0; }

// The track due first is kept out of the queue: a track mostly gives
// several events in a row (a chord, or the events of one tick), each of
// which then costs one comparison with the queue's top instead of a trip
// through the queue. Every track's state stays where it is in `tracks`, so
// that a switch to another track moves no state.
struct filemerge_t {
    const u8* data;
    const songscan_t* scan;
    mergetrack_t* tracks;  // the tracks' states, by track number
    bool hascurrent;       // false once every track has run out
    u64 current;           // the key of the track due first
    mergetrack_t* cur;     // and its state
    u64* queue;            // a binary heap of the keys of the other tracks with events left,
                           // with room for one key more (filemerge_siftdown)
    u32 queued;
    u32 unended;           // tracks whose end-of-track event has not come yet
    u32 delta;             // the ticks from the event taken last to the current track's next
};

// Starts the merge of the first `numtracks` tracks of `scan` (all of them
// for format 1, the first for a single track). Returns 0 when memory ran
// out (then there is nothing to close).
int filemerge_open(callctx_t* cx, filemerge_t* m, const songscan_t* scan, u32 numtracks);
void filemerge_close(filemerge_t* m);

// Decodes the event that the quick path does not take, whose delta is
// `delta`, with the reader's checks and running status; gives where it ends.
const u8* filemerge_general(const songscan_t* scan, mergetrack_t* t, u32 delta, event_t* e);

// Moves the key at the top of the heap of `size` keys down to its place.
// The array has room for one more key, where a copy of the moved key goes:
// a last child without a sibling is then compared with that copy, which
// either leaves it the child taken or, being the moved key itself, stops
// the sift where the moved key belongs, so no place needs its sibling's
// index checked against the size.
QUICK_INLINE void filemerge_siftdown(u64* queue, u32 size) {
    u32 pos = 0;
    const u64 moved = queue[0];
    queue[size] = moved;
    for (;;) {
        const u64 left = u64{pos} * 2 + 1;
        if (left >= size) break;
        u32 child = static_cast<u32>(left);
        if (merge_before(queue[child + 1], queue[child])) child++;
        if (!merge_before(queue[child], moved)) break;
        queue[pos] = queue[child];
        pos = child;
    }
    queue[pos] = moved;
}

// The ticks from the event of key `earlier` to the event of key `later`,
// which comes less than 2^28 ticks after it.
QUICK_INLINE u32 filemerge_ticksafter(u64 later, u64 earlier) {
    return static_cast<u32>((later - (earlier & ~merge_track_mask)) >> merge_track_bits);
}

// Reads the delta of the track's next event, which starts at p; the scan
// has read every byte of it.
QUICK_INLINE u32 filemerge_readdelta(mergetrack_t* t, const u8* p) {
    u32 delta = p[0];
    u32 n = 1;
    if (delta & varlen_more) {  // most deltas are one byte, and most others two
        delta = (delta & data_mask) << 7 | (p[1] & data_mask);
        n = 2;
        while (n < varlen_maxbytes && (p[n - 1] & varlen_more)) delta = (delta << 7) + (p[n++] & data_mask);
    }
    t->body = p + n;
    return delta;
}

// Makes the queue's top the current track: the current one takes its place
// in the queue under the key `next` where it `stays`, and is done with
// otherwise. False when no track is left.
QUICK_INLINE bool filemerge_switch(filemerge_t* m, bool stays, u64 next) {
    if (!stays) {
        if (m->queued == 0) {
            m->hascurrent = false;
            return false;
        }
        next = m->queue[--m->queued];
    }
    m->current = m->queue[0];
    m->queue[0] = next;
    filemerge_siftdown(m->queue, m->queued);
    m->cur = &m->tracks[m->current & merge_track_mask];
    return true;
}

// Gives the next event of the merged track in *e and its delta there, or
// returns 0 after the last. Only the track that ends last ends the merged
// track: the others' end-of-track events are dropped and take no time. The
// event's payload points into the file; its own delta field is not to be
// read (the quick path leaves it as it was).
//
// filemerge_take is the same for a merge that has an event left, as the
// converter's is until it has taken the merged track's end of track; of a
// channel event it sets only the kind, the channel and the data bytes, and
// leaves the payload (len, data) as it was: the converter reads the payload
// of meta events alone, and not setting it saves two stores an event.
QUICK_INLINE void filemerge_take(filemerge_t* m, event_t* e, u32* delta) {
    for (;;) {
        const u64 key = m->current;
        mergetrack_t* const t = m->cur;
        // The three bytes that the quick path may read are in the file: a
        // scanned track ends with its end of track, which the scan read
        // whole, so that every other event's body is followed by at least
        // the end of track's delta, its FF 2F and its length; and of the end
        // of track itself the quick path reads only the status byte.
        const u8* end = quickbody(t->body, &t->running, e);
        if (!end) {
            // A copy, so that the caller's event need not be in memory.
            event_t general;
            end = filemerge_general(m->scan, t, m->delta, &general);
            *e = general;
            if (isendoftrack(e)) {
                // A track that has not ended is in the queue: the switch
                // finds one.
                if (--m->unended > 0) {
                    const u64 lastkey = (key & ~merge_track_mask) - (u64{m->delta} << merge_track_bits);
                    filemerge_switch(m, false, 0);
                    m->delta = filemerge_ticksafter(m->current, lastkey);
                    continue;
                }
                m->hascurrent = false;
                *delta = m->delta;
                return;
            }
        }
        *delta = m->delta;
        const u32 next_delta = filemerge_readdelta(t, end);
        const u64 next = key + (u64{next_delta} << merge_track_bits);
        // Without a delta, the track's next event is due first: no other
        // comes before the current track on its tick.
        // The queue's first place holds a key while the queue is empty too
        // (the last one taken out): it is only compared before the count
        // is asked.
        if (next_delta == 0 || !merge_before(m->queue[0], next) || m->queued == 0) {
            m->current = next;
            m->delta = next_delta;
        } else {
            filemerge_switch(m, true, next);
            m->delta = filemerge_ticksafter(m->current, key);
        }
        return;
    }
}

QUICK_INLINE int filemerge_next(filemerge_t* m, event_t* e, u32* delta) {
    if (!m->hascurrent) return 0;
    filemerge_take(m, e, delta);
    if (static_cast<u32>(e->type) <= event_pitchbend) {
        e->len = 0;
        e->data = nullptr;
    }
    return 1;
}
