// The tracks of a scanned file in time order, decoded from the file as the
// converter takes them: the merge of midimerge.h for a file's own bytes,
// compiled into the converter's loop, so that an event costs no call.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "midiin/parsemidi.h"
#include "midiin/quickevent.h"

// Where a track stands: its next event's delta, read when the track was
// queued for it, where the event's body follows the delta, and the running
// status.
struct mergetrack_t {
    std::size_t body;
    u32 delta;
    u32 deltabytes;
    u32 left;  // events still to come
    event_type_t lastev;
    int lastch;
};

// Reads the delta of the track's next event, which starts at `pos`.
QUICK_INLINE u32 filemerge_readdelta(const songscan_t* scan, mergetrack_t* t, std::size_t pos) {
    const u8* p = scan->data + pos;
    u32 delta = p[0] & data_mask;
    u32 n = 1;
    // The scan has read every byte of the delta.
    while (n < varlen_maxbytes && (p[n - 1] & varlen_more)) delta = (delta << 7) + (p[n++] & data_mask);
    t->body = pos + n;
    t->delta = delta;
    t->deltabytes = n;
    return delta;
}

// A queued track's key: the tick of its next event, shifted past the track
// number, which breaks ties (the lowest-numbered track goes first); the
// header's track count is 16 bits.
constexpr int queue_track_bits = 16;
constexpr u64 queue_track_mask = (u64{1} << queue_track_bits) - 1;

// The track due first is kept out of the queue: a track mostly gives
// several events in a row (a chord, or the events of one tick), each of
// which then costs one comparison with the queue's top instead of a trip
// through the queue.
struct filemerge_t {
    const songscan_t* scan;
    mergetrack_t* tracks;
    bool hascurrent;  // false once every track has run out
    u64 current;      // the key of the track due first
    u64* queue;       // a binary heap of the keys of the other tracks with events left
    u32 queued;
    u32 unended;      // tracks whose end-of-track event has not come yet
    u64 now;          // ticks of the merged track so far
    event_t taken;    // the event given last
};

// Starts the merge of the first `numtracks` tracks of `scan` (all of them
// for format 1, the first for a single track). Returns 0 when memory ran
// out (then there is nothing to close).
int filemerge_open(callctx_t* cx, filemerge_t* m, const songscan_t* scan, u32 numtracks);
void filemerge_close(filemerge_t* m);

// Every queued track's next event lies less than 2^28 ticks (the longest
// delta) after the merged track's last: a key is the tick modulo 2^48, and
// the difference of two keys, as a signed number, orders them as their
// ticks and track numbers would.
QUICK_INLINE bool queued_before(u64 a, u64 b) { return static_cast<std::int64_t>(a - b) < 0; }

QUICK_INLINE void filemerge_siftdown(u64* queue, u32 size) {
    u32 pos = 0;
    const u64 moved = queue[0];
    for (;;) {
        const u64 left = u64{pos} * 2 + 1;
        if (left >= size) break;
        u32 child = static_cast<u32>(left);
        if (child + 1 < size && queued_before(queue[child + 1], queue[child])) child++;
        if (!queued_before(queue[child], moved)) break;
        queue[pos] = queue[child];
        pos = child;
    }
    queue[pos] = moved;
}

// Decodes the track's next event into m->taken; gives where it ends.
QUICK_INLINE std::size_t filemerge_decode(filemerge_t* m, mergetrack_t* t) {
    const songscan_t* scan = m->scan;
    t->left--;
    std::size_t used = 0;
    if (scan->len - t->body >= 3) used = quickbody(scan->data + t->body, t->lastev, t->lastch, &m->taken);
    if (used != 0) {
        m->taken.delta = t->delta;
        t->lastev = m->taken.type;
        t->lastch = m->taken.channel;
        return t->body + used;
    }
    std::size_t pos = t->body - t->deltabytes;
    scanned_event_general(scan, &pos, &t->lastev, &t->lastch, &m->taken);
    return pos;
}

// Moves the current track on to its next event, due `delta` after the one
// just taken, or takes the queue's top as the current track when it comes
// first or the current track has no more events.
QUICK_INLINE void filemerge_advance(filemerge_t* m, mergetrack_t* t, u64 key, std::size_t end) {
    if (t->left != 0) {
        const u64 next = key + (u64{filemerge_readdelta(m->scan, t, end)} << queue_track_bits);
        if (m->queued == 0 || !queued_before(m->queue[0], next)) {
            m->current = next;
            return;
        }
        m->current = m->queue[0];
        m->queue[0] = next;
    } else if (m->queued != 0) {
        m->current = m->queue[0];
        m->queue[0] = m->queue[--m->queued];
    } else {
        m->hascurrent = false;
        return;
    }
    filemerge_siftdown(m->queue, m->queued);
}

// Gives the next event of the merged track and its delta there, or returns
// 0 after the last. Only the track that ends last ends the merged track:
// the others' end-of-track events are dropped and take no time. The event
// stays valid until the next call; its payload points into the file.
QUICK_INLINE int filemerge_next(filemerge_t* m, const event_t** e, u32* delta) {
    while (m->hascurrent) {
        const u64 key = m->current;
        mergetrack_t* t = &m->tracks[key & queue_track_mask];
        const std::size_t end = filemerge_decode(m, t);
        if (isendoftrack(&m->taken) && --m->unended > 0) {
            filemerge_advance(m, t, key, end);
            continue;
        }
        const u64 wait = ((key >> queue_track_bits) - m->now) & (~u64{0} >> queue_track_bits);
        m->now += wait;
        filemerge_advance(m, t, key, end);
        *e = &m->taken;
        *delta = static_cast<u32>(wait);
        return 1;
    }
    return 0;
}
