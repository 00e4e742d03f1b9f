#include "midimerge.h"

#include <cstdlib>
#include <cstring>

#include "smalloc.h"

// The file format whose tracks play at the same time, and the single-track
// format the merged song has.
constexpr int format_simultaneous = 1;
constexpr int format_single = 0;

// Only a wait strictly shorter than this is taken; once every track left
// waits this long or longer, the merge ends without their events.
constexpr u32 no_wait = 0x7FFFFFFF;

// The merged event array grows by this many events at a time.
constexpr u32 event_array_step = 100;

static bool isendoftrack(const event_t* e) {
    return e->type == event_meta && e->param1 == meta_endoftrack;
}

// The destination gets its own payload, so either song can be released first.
static void copyevent(event_t* dest, const event_t* source) {
    *dest = *source;
    if (source->len != 0) {
        dest->data = static_cast<u8*>(smalloc(source->len));
        std::memcpy(dest->data, source->data, source->len);
    }
}

// A track in the queue of tracks that have events left: the tick of the
// merged timeline on which its next event falls.
struct pending_t {
    u64 due;
    u32 track;
};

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

// The merge state. A track's wait for its next event is that event's delta
// less the ticks of the merged timeline since the track's last taken event,
// in unsigned 32-bit arithmetic; now + wait is the tick it is queued under.
// Waits shrink as the timeline moves, so the queue order never changes
// while a track waits, and the track due first is always at the top.
struct mergestate_t {
    const midi_t* in;
    u64 now;         // ticks of the merged track so far
    u32* eventpos;   // per track: its next event not yet taken
    u64* lasttaken;  // per track: tick of its last taken event, or 0
    u32* trackendflag;
    u32 unended;     // tracks whose end-of-track event has not come yet
    pending_t* heap;
    u32 heapsize;
};

// The tick of the merged timeline on which the track's next event falls;
// false when it has none left.
static bool nextdue(const mergestate_t* s, u32 track, u64* due) {
    const track_t* t = &s->in->tracks[track];
    if (s->eventpos[track] >= t->numevents) return false;
    const u32 elapsed = static_cast<u32>(s->now - s->lasttaken[track]);
    const u32 wait = t->events[s->eventpos[track]].delta - elapsed;
    *due = s->now + wait;
    return true;
}

// Moves the track at the top of the queue past its current event and puts
// it back in place for its next one, or takes it out.
static void advance(mergestate_t* s) {
    const u32 track = s->heap[0].track;
    s->eventpos[track]++;
    if (!nextdue(s, track, &s->heap[0].due)) s->heap[0] = s->heap[--s->heapsize];
    siftdown(s->heap, s->heapsize, 0);
}

static void appendevent(track_t* merged, u32* numeventspace, const event_t* e, u32 delta) {
    if (merged->numevents == *numeventspace) {
        *numeventspace += event_array_step;
        merged->events = static_cast<event_t*>(
            srealloc(merged->events, std::size_t{*numeventspace} * sizeof(event_t)));
    }
    event_t* copy = &merged->events[merged->numevents];
    copyevent(copy, e);
    copy->delta = delta;
    merged->numevents++;
}

// Every step takes the event with the smallest wait, which a queue ordered by
// due tick and track number finds in logarithmic time: a merge of 65535
// tracks scanned in full for every event took half a minute.
midi_t* mergemode1(const midi_t* in) {
    if (!in || in->mode != format_simultaneous) return nullptr;

    auto* out = static_cast<midi_t*>(smalloc(sizeof(midi_t)));
    out->numtracks = 1;
    out->mode = format_single;
    out->smpte_fps = in->smpte_fps;
    out->timing = in->timing;
    out->tracks = static_cast<track_t*>(smalloc(sizeof(track_t)));
    track_t* merged = &out->tracks[0];
    merged->numevents = 0;
    merged->events = nullptr;
    u32 numeventspace = 0;

    const u32 numtracks = in->numtracks;
    mergestate_t s{};
    s.in = in;
    s.eventpos = static_cast<u32*>(scalloc(std::size_t{numtracks} * sizeof(u32)));
    s.lasttaken = static_cast<u64*>(scalloc(std::size_t{numtracks} * sizeof(u64)));
    s.trackendflag = static_cast<u32*>(scalloc(std::size_t{numtracks} * sizeof(u32)));
    s.unended = numtracks;
    s.heap = static_cast<pending_t*>(smalloc(std::size_t{numtracks} * sizeof(pending_t)));
    for (u32 i = 0; i < numtracks; i++) {
        if (!nextdue(&s, i, &s.heap[s.heapsize].due)) continue;
        s.heap[s.heapsize].track = i;
        siftup(s.heap, s.heapsize++);
    }

    while (s.heapsize > 0) {
        const pending_t next = s.heap[0];
        const u64 wait = next.due - s.now;
        if (wait >= no_wait) break;

        const event_t* e = &in->tracks[next.track].events[s.eventpos[next.track]];
        if (isendoftrack(e)) {
            if (!s.trackendflag[next.track]) {
                s.trackendflag[next.track] = 1;
                s.unended--;
            }
            // Only the track that ends last ends the merged track; the others'
            // ends take no time, so later events keep their ticks.
            if (s.unended > 0) {
                advance(&s);
                continue;
            }
        }
        appendevent(merged, &numeventspace, e, static_cast<u32>(wait));
        s.now = next.due;
        s.lasttaken[next.track] = s.now;
        advance(&s);
    }

    merged->events = static_cast<event_t*>(
        srealloc(merged->events, std::size_t{merged->numevents} * sizeof(event_t)));
    std::free(s.eventpos);
    std::free(s.lasttaken);
    std::free(s.trackendflag);
    std::free(s.heap);
    return out;
}
