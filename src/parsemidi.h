// The MIDI reader: an in-memory song model, the parser of Standard MIDI
// Files into it, its release, and a diagnostic dump.
#pragma once

#include <cstddef>

#include "ints.h"

enum event_type_t : u32 {
    event_noteoff = 0,
    event_noteon = 1,
    event_noteaftertouch = 2,
    event_controller = 3,
    event_programchange = 4,
    event_channelaftertouch = 5,
    event_pitchbend = 6,
    event_meta = 7,
    event_sysex = 8,
    event_sysex_div = 9,
};

// Meta type of the event that ends every parsed track.
constexpr int meta_endoftrack = 0x2F;
// Meta type of a tempo change (three bytes of microseconds per quarter note).
constexpr int meta_tempo = 0x51;

struct event_t {
    u32 delta;          // MIDI ticks since the previous event of the track
    event_type_t type;
    int channel;        // low four bits of the status byte, for every kind
    int param1;
    int param2;
    u32 len;            // payload length; the event owns data exactly when len != 0
    u8* data;
};

struct track_t {
    u32 numevents;
    event_t* events;
};

struct midi_t {
    u32 numtracks;
    track_t* tracks;
    int mode;       // file format 0, 1 or 2
    int smpte_fps;  // 0 for ticks per quarter note, else the SMPTE frame rate
    int timing;     // ticks per quarter note, or ticks per frame
};

// Parses a whole Standard MIDI File held in memory. Returns a new song that
// the caller releases with freemidi, or null after printing the reason.
midi_t* parsemidi(const void* data, std::size_t len);

// Releases a song with all its tracks, events and payloads.
void freemidi(midi_t* m);

// Prints the song in readable form on standard output.
void print_midi_debug(const midi_t* m);
