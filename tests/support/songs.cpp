/*
 * Turns lists of plain event values into the parser's midi_t structures and back, and merges
 * tracks by an exhaustive scan. Songs are built in separately allocated blocks, while flattened
 * and merged events own copies of their payloads, so they compare by value and stay usable after
 * the song is released.
 */
#include "songs.h"

#include <cstdlib>
#include <cstring>

void PrintTo(const flat& f, std::ostream* os) {
    *os << "{delta " << f.delta << " type " << f.type << " ch " << f.channel << " " << f.param1
        << " " << f.param2 << " payload";
    // As an int the byte prints as a number; a u8 would print as a character.
    for (u8 b : f.payload) *os << " " << int{b};
    *os << "}";
}

flat channelevent(event_type_t type, int channel, int param1, int param2, u32 delta) {
    return {delta, type, channel, param1, param2, {}};
}

flat payloadevent(event_type_t type, int channel, int param1, const bytes& payload, u32 delta) {
    return {delta, type, channel, param1, 0, payload};
}

flat metaevent(int metatype, const bytes& payload, u32 delta) {
    return payloadevent(event_meta, 15, metatype, payload, delta);
}

static void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure; asking for one byte gives empty
    // tracks a real block.
    void* p = std::malloc(size ? size : 1);
    if (!p) std::abort();
    return p;
}

midi_t* makesong(int mode, int smpte_fps, int timing, const std::vector<flattrack>& tracks) {
    auto* m = static_cast<midi_t*>(allocate(sizeof(midi_t)));
    m->mode = mode;
    m->smpte_fps = smpte_fps;
    m->timing = timing;
    m->numtracks = static_cast<u32>(tracks.size());
    m->tracks = static_cast<track_t*>(allocate(tracks.size() * sizeof(track_t)));
    for (std::size_t i = 0; i < tracks.size(); i++) {
        track_t& t = m->tracks[i];
        t.numevents = static_cast<u32>(tracks[i].size());
        t.events = static_cast<event_t*>(allocate(tracks[i].size() * sizeof(event_t)));
        for (std::size_t j = 0; j < tracks[i].size(); j++) {
            const flat& f = tracks[i][j];
            event_t& e = t.events[j];
            e = {f.delta, f.type, f.channel, f.param1, f.param2,
                 static_cast<u32>(f.payload.size()), nullptr};
            // An empty payload keeps the null pointer set above, so readers must test len before
            // they use data.
            if (e.len) {
                e.data = static_cast<u8*>(allocate(e.len));
                std::memcpy(e.data, f.payload.data(), e.len);
            }
        }
    }
    return m;
}

flattrack flatten(const track_t& t) {
    flattrack out;
    for (u32 i = 0; i < t.numevents; i++) {
        const event_t& e = t.events[i];
        out.push_back({e.delta, e.type, e.channel, e.param1, e.param2,
                       e.len ? bytes(e.data, e.data + e.len) : bytes{}});
    }
    return out;
}

flattrack plainmerge(const midi_t* in) {
    // A wait must be smaller than this to be chosen, so one of 2^31 - 1 ticks or more is passed
    // over, and the merge ends when nothing else is left.
    constexpr u32 no_wait = 0x7FFFFFFF;
    const u32 n = in->numtracks;
    std::vector<u32> eventpos(n), elapsed(n);
    std::vector<bool> ended(n);
    u32 unended = n;
    flattrack out;
    for (;;) {
        u32 dnext = no_wait;
        u32 chosen = n;
        for (u32 i = 0; i < n; i++) {
            if (eventpos[i] >= in->tracks[i].numevents) continue;
            // elapsed counts the ticks that the timeline has moved since this track last gave an
            // event that was kept: a delta of 10 after 4 ticks spent on other tracks leaves a wait
            // of 6.
            const u32 wait = in->tracks[i].events[eventpos[i]].delta - elapsed[i];
            if (wait < dnext) {
                dnext = wait;
                chosen = i;
            }
        }
        if (chosen == n) return out;
        const event_t& e = in->tracks[chosen].events[eventpos[chosen]++];
        if (isendoftrack(&e)) {
            // A track may hold several end events, but it counts as ended once. When the last
            // track ends, unended is 0 and its end event falls through to the output.
            if (!ended[chosen]) unended--;
            ended[chosen] = true;
            if (unended != 0) continue;
        }
        // The whole timeline moves, the chosen track included, whose count then restarts.
        for (u32& d : elapsed) d += dnext;
        elapsed[chosen] = 0;
        out.push_back({dnext, e.type, e.channel, e.param1, e.param2,
                       e.len ? bytes(e.data, e.data + e.len) : bytes{}});
    }
}
