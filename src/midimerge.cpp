#include "midimerge.h"

#include <cstdlib>
#include <cstring>

#include "smalloc.h"

// The file format whose tracks play at the same time, and the single-track
// format the merged song has.
constexpr int format_simultaneous = 1;
constexpr int format_single = 0;

// A search starts from this wait and takes only a strictly smaller one, so a
// wait this long or longer is never chosen.
constexpr u32 no_wait = 0x7FFFFFFF;
constexpr u64 no_track = ~u64{0};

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

static bool anytrackleft(const u32* trackendflag, u32 numtracks) {
    for (u32 i = 0; i < numtracks; i++)
        if (!trackendflag[i]) return true;
    return false;
}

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
    const std::size_t countersize = std::size_t{numtracks} * sizeof(u32);
    auto* eventpos = static_cast<u32*>(scalloc(countersize));
    // Ticks of the merged timeline since each track's last taken event.
    auto* delta = static_cast<u32*>(scalloc(countersize));
    auto* trackendflag = static_cast<u32*>(scalloc(countersize));

    for (;;) {
        u32 dnext = no_wait;
        u64 dnextpos = no_track;
        for (u32 i = 0; i < numtracks; i++) {
            const track_t* t = &in->tracks[i];
            if (eventpos[i] < t->numevents) {
                const u32 wait = t->events[eventpos[i]].delta - delta[i];
                if (wait < dnext) {
                    dnext = wait;
                    dnextpos = i;
                }
            }
        }
        if (dnextpos == no_track) break;

        const u32 chosen = static_cast<u32>(dnextpos);
        const event_t* e = &in->tracks[chosen].events[eventpos[chosen]];
        if (isendoftrack(e)) {
            trackendflag[chosen] = 1;
            // Only the track that ends last ends the merged track; the others'
            // ends take no time, so later events keep their ticks.
            if (anytrackleft(trackendflag, numtracks)) {
                eventpos[chosen]++;
                continue;
            }
        }

        for (u32 i = 0; i < numtracks; i++) delta[i] += dnext;
        delta[chosen] = 0;

        if (merged->numevents == numeventspace) {
            numeventspace += event_array_step;
            merged->events = static_cast<event_t*>(
                srealloc(merged->events, std::size_t{numeventspace} * sizeof(event_t)));
        }
        event_t* copy = &merged->events[merged->numevents];
        copyevent(copy, e);
        copy->delta = dnext;
        merged->numevents++;
        eventpos[chosen]++;
    }

    merged->events = static_cast<event_t*>(
        srealloc(merged->events, std::size_t{merged->numevents} * sizeof(event_t)));
    std::free(eventpos);
    std::free(delta);
    std::free(trackendflag);
    return out;
}
