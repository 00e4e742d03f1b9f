// The MIDI reader: an in-memory song model, the parser of Standard MIDI
// Files into it, its release, and a diagnostic dump.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"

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

// File formats: one track; tracks that play together; independent songs.
constexpr int format_single = 0;
constexpr int format_simultaneous = 1;
constexpr int format_sequential = 2;

// Meta event types.
constexpr int meta_seqnumber = 0x00;
constexpr int meta_text = 0x01;  // 0x01 to 0x07 all carry text
constexpr int meta_copyright = 0x02;
constexpr int meta_seqname = 0x03;
constexpr int meta_instrument = 0x04;
constexpr int meta_lyric = 0x05;
constexpr int meta_marker = 0x06;
constexpr int meta_cue = 0x07;
constexpr int meta_endoftrack = 0x2F;  // ends every parsed track
constexpr int meta_tempo = 0x51;       // three bytes of microseconds per quarter note
constexpr int meta_smpte = 0x54;
constexpr int meta_timesig = 0x58;
constexpr int meta_keysig = 0x59;
constexpr int meta_sequencer = 0x7F;

struct event_t {
    u32 delta;          // MIDI ticks since the previous event of the track
    event_type_t type;
    int channel;        // low four bits of the status byte, for every kind
    int param1;
    int param2;
    u32 len;            // payload length; the event owns data exactly when len != 0
    u8* data;
};

inline bool isendoftrack(const event_t* e) {
    return e->type == event_meta && e->param1 == meta_endoftrack;
}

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
// the caller releases with freemidi, or null after saying the reason (or
// that memory ran out, which marks cx).
midi_t* parsemidi(callctx_t* cx, const void* data, std::size_t len);

// Releases a song with all its tracks, events and payloads; null is allowed.
void freemidi(midi_t* m);

// Where a track's events lie in the file, found by a scan.
struct trackscan_t {
    std::size_t start;  // offset of its first event
    u32 numevents;      // up to and with its end of track
};

// A file checked as parsemidi checks it, with every message parsemidi would
// give, but with its events left in the file to be decoded as they are used:
// memory stays small however long the tracks are. The data must stay as it
// is while the scan is used.
struct songscan_t {
    int mode;
    int smpte_fps;
    int timing;
    u32 numtracks;
    trackscan_t* tracks;
    const u8* data;
    std::size_t len;
};

// Returns 1, or 0 after saying why (the scan then holds nothing).
int scanmidi(callctx_t* cx, const void* data, std::size_t len, songscan_t* scan);
void freescan(songscan_t* scan);

// Decodes one scanned track's events in order.
struct eventcursor_t {
    const u8* data;
    std::size_t len;
    std::size_t pos;
    u32 left;  // events still to come
    event_type_t lastev;
    int lastch;
    callctx_t quiet;  // the scan has read these very bytes without a fault: nothing is said
};

eventcursor_t trackcursor(const songscan_t* scan, u32 track);

// Gives the next event, its payload pointing into the file (not to be freed),
// or returns 0 after the last.
int cursor_next(eventcursor_t* c, event_t* e);

// Decodes the event of a scanned track whose delta, already read, is
// `delta` and whose body starts at *pos, with the running status in *lastev
// and *lastch, moving all three on: the general path of the readers that
// take channel events themselves (midiin/quickevent.h), for meta and
// system-exclusive events and the last few bytes of the file. The scan has
// read these very bytes without a fault, so nothing is said.
int scanned_event_general(const songscan_t* scan, std::size_t* pos, u32 delta, event_type_t* lastev,
                          int* lastch, event_t* e);

// Gives the song in readable form to `line`, one call a line with its line
// end. Returns 0 when memory ran out (the lines until then stand).
int dump_midi(callctx_t* cx, const midi_t* m, tonexlat_text_fn line, void* opaque);

// The same for a scanned file, its events decoded one at a time, so that the
// dump of a file of any size takes little more memory than the file.
int dump_scan(callctx_t* cx, const songscan_t* scan, tonexlat_text_fn line, void* opaque);

// The same as dump_midi on standard output.
int print_midi_debug(callctx_t* cx, const midi_t* m);
