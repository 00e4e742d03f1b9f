// Songs built in tests, and the plain form of the format-1 merge that the
// real one must agree with. Standard library only, so the fuzz target can
// use it without GoogleTest.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "midiin/parsemidi.h"

using bytes = std::vector<u8>;

// One event by value, payload included, so tracks compare with ==.
struct flat {
    u32 delta;
    event_type_t type;
    int channel;
    int param1;
    int param2;
    bytes payload;
    bool operator==(const flat&) const = default;
};

void PrintTo(const flat& f, std::ostream* os);

using flattrack = std::vector<flat>;

flat channelevent(event_type_t type, int channel, int param1, int param2 = 0, u32 delta = 0);
flat payloadevent(event_type_t type, int channel, int param1, const bytes& payload, u32 delta = 0);
flat metaevent(int metatype, const bytes& payload, u32 delta = 0);

// A song laid out as the parser lays one out, payloads in blocks of exactly
// their length, so that freemidi releases it and the sanitizers catch any
// read past a length; it may hold what no parsed file can (empty tracks,
// events after an end of track, waits of 2^31 ticks).
midi_t* makesong(int mode, int smpte_fps, int timing, const std::vector<flattrack>& tracks);

flattrack flatten(const track_t& t);

// The merge done the plain way: every step scans all tracks for the
// smallest wait (the lowest track on ties), drops each end of track but
// that of the last track to end, and moves the timeline only when it keeps
// an event.
flattrack plainmerge(const midi_t* in);
