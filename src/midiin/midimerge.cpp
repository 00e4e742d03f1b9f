#include "midiin/midimerge.h"

#include <cstdlib>
#include <cstring>

#include "base/smalloc.h"

// Only a wait strictly shorter than this is taken; once every track left
// waits this long or longer, the merge ends without their events.
constexpr u32 no_wait = 0x7FFFFFFF;

// The merged event array starts with room for this many and doubles.
constexpr u32 event_array_start = 100;

// Among events on the same tick the lowest-numbered track goes first.
static bool before(const pending_t& a, const pending_t& b) {
    return a.due < b.due || (a.due == b.due && a.track < b.track);
}

static void siftup(pending_t* heap, u32 pos) {
    while (pos > 0) {
        const u32 parent = (pos - 1) / 2;
        if (!before(heap[pos], heap[parent])) return;
        const pending_t t = heap[pos];
        heap[pos] = heap[parent];
        heap[parent] = t;
        pos = parent;
    }
}

static void siftdown(pending_t* heap, u32 size, u32 pos) {
    for (;;) {
        const u64 left = u64{pos} * 2 + 1;
        if (left >= size) return;
        u32 child = static_cast<u32>(left);
        if (child + 1 < size && before(heap[child + 1], heap[child])) child++;
        if (!before(heap[child], heap[pos])) return;
        const pending_t t = heap[pos];
        heap[pos] = heap[child];
        heap[child] = t;
        pos = child;
    }
}

// A track's wait for its next event is that event's delta less the ticks of
// the merged timeline since the track's last taken event, in unsigned 32-bit
// arithmetic; now + wait is the tick it is queued under. Waits shrink as the
// timeline moves, so the queue order never changes while a track waits, and
// the track due first is always at the top.
static u64 due(const mergestream_t* s, u32 track) {
    const u32 elapsed = static_cast<u32>(s->now - s->lasttaken[track]);
    const u32 wait = s->next[track].delta - elapsed;
    return s->now + wait;
}

// Moves the track at the top of the queue past its current event and puts
// it back in place for its next one, or takes it out.
static void advance(mergestream_t* s) {
    const u32 track = s->heap[0].track;
    if (s->fetch(s->opaque, track, &s->next[track]))
        s->heap[0].due = due(s, track);
    else
        s->heap[0] = s->heap[--s->heapsize];
    siftdown(s->heap, s->heapsize, 0);
}

void mergestream_close(mergestream_t* s) {
    std::free(s->next);
    std::free(s->lasttaken);
    std::free(s->trackended);
    std::free(s->heap);
    *s = mergestream_t{};
}

// Every step takes the event with the smallest wait, which a queue ordered by
// due tick and track number finds in logarithmic time: a merge of 65535
// tracks scanned in full for every event took half a minute.
int mergestream_open(callctx_t* cx, mergestream_t* s, u32 numtracks, fetchevent_fn fetch,
                     void* opaque) {
    const std::size_t n = numtracks;
    *s = mergestream_t{};
    s->fetch = fetch;
    s->opaque = opaque;
    s->unended = numtracks;
    s->next = static_cast<event_t*>(smalloc(cx, n * sizeof(event_t)));
    s->lasttaken = s->next ? static_cast<u64*>(scalloc(cx, n * sizeof(u64))) : nullptr;
    s->trackended = s->lasttaken ? static_cast<u8*>(scalloc(cx, n)) : nullptr;
    s->heap = s->trackended ? static_cast<pending_t*>(smalloc(cx, n * sizeof(pending_t))) : nullptr;
    if (!s->heap) {
        mergestream_close(s);
        return 0;
    }
    for (u32 i = 0; i < numtracks; i++) {
        if (!fetch(opaque, i, &s->next[i])) continue;
        s->heap[s->heapsize] = pending_t{due(s, i), i};
        siftup(s->heap, s->heapsize++);
    }
    return 1;
}

int mergestream_next(mergestream_t* s, const event_t** e, u32* delta) {
    while (s->heapsize > 0) {
        const pending_t top = s->heap[0];
        const u64 wait = top.due - s->now;
        if (wait >= no_wait) return 0;

        const event_t* ev = &s->next[top.track];
        if (isendoftrack(ev)) {
            if (!s->trackended[top.track]) {
                s->trackended[top.track] = 1;
                s->unended--;
            }
            // Only the track that ends last ends the merged track; the others'
            // ends take no time, so later events keep their ticks.
            if (s->unended > 0) {
                advance(s);
                continue;
            }
        }
        s->taken = *ev;
        s->now = top.due;
        s->lasttaken[top.track] = s->now;
        advance(s);
        *e = &s->taken;
        *delta = static_cast<u32>(wait);
        return 1;
    }
    return 0;
}

// Adds a copy of `e` with its own payload, so either song can be released
// first. Returns 0 when memory ran out.
static int appendevent(callctx_t* cx, track_t* merged, u32* numeventspace, const event_t* e,
                       u32 delta) {
    if (merged->numevents == *numeventspace) {
        const u32 more = *numeventspace < event_array_start ? event_array_start : *numeventspace;
        auto* grown = static_cast<event_t*>(srealloc(
            cx, merged->events, (std::size_t{*numeventspace} + more) * sizeof(event_t)));
        if (!grown) return 0;
        merged->events = grown;
        *numeventspace += more;
    }
    event_t copy = *e;
    copy.delta = delta;
    if (e->len != 0) {
        copy.data = static_cast<u8*>(smalloc(cx, e->len));
        if (!copy.data) return 0;
        std::memcpy(copy.data, e->data, e->len);
    }
    merged->events[merged->numevents++] = copy;
    return 1;
}

// The tracks of a parsed song, each walked from its first event.
struct songwalk_t {
    const midi_t* song;
    u32* pos;
};

static int fetchfromsong(void* opaque, u32 track, event_t* e) {
    auto* walk = static_cast<songwalk_t*>(opaque);
    const track_t* t = &walk->song->tracks[track];
    if (walk->pos[track] >= t->numevents) return 0;
    *e = t->events[walk->pos[track]++];
    return 1;
}

static int mergeinto(callctx_t* cx, const midi_t* in, track_t* merged) {
    songwalk_t walk{in, static_cast<u32*>(scalloc(cx, std::size_t{in->numtracks} * sizeof(u32)))};
    if (!walk.pos) return 0;
    mergestream_t s;
    if (!mergestream_open(cx, &s, in->numtracks, fetchfromsong, &walk)) {
        std::free(walk.pos);
        return 0;
    }
    u32 numeventspace = 0;
    const event_t* e;
    u32 delta;
    int ok = 1;
    while (ok && mergestream_next(&s, &e, &delta))
        ok = appendevent(cx, merged, &numeventspace, e, delta);
    mergestream_close(&s);
    std::free(walk.pos);
    if (!ok) return 0;
    auto* fitted = static_cast<event_t*>(
        srealloc(cx, merged->events, std::size_t{merged->numevents} * sizeof(event_t)));
    if (!fitted) return 0;
    merged->events = fitted;
    return 1;
}

midi_t* mergemode1(callctx_t* cx, const midi_t* in) {
    if (!in || in->mode != format_simultaneous) return nullptr;

    auto* out = static_cast<midi_t*>(smalloc(cx, sizeof(midi_t)));
    if (!out) return nullptr;
    out->numtracks = 1;
    out->mode = format_single;
    out->smpte_fps = in->smpte_fps;
    out->timing = in->timing;
    out->tracks = static_cast<track_t*>(scalloc(cx, sizeof(track_t)));
    if (!out->tracks) {
        std::free(out);
        return nullptr;
    }
    if (!mergeinto(cx, in, &out->tracks[0])) {
        freemidi(out);
        return nullptr;
    }
    return out;
}
