// The MUS reader: the header, the instrument list and the events of a MUS
// file held in memory, each event with its offset and its time in ticks.
// It allocates nothing, prints nothing and keeps no state outside the
// reader record, so readers may run on many threads at once.
#pragma once

#include <cstddef>

#include "base/ints.h"
#include "base/musformat.h"

constexpr std::size_t musread_error_size = 128;

// The header's fields as stored, each a little-endian u16.
struct musread_header_t {
    u16 scorelen;           // offset 4: bytes of the score
    u16 scorestart;         // offset 6: offset of the first event
    u16 primarychannels;    // offset 8
    u16 secondarychannels;  // offset 10
    u16 instrumentcount;    // offset 12: u16s in the list after the header
    u16 reserved;           // offset 14
};

enum musread_type_t : u8 {
    musread_release = 0,
    musread_play = 1,
    musread_pitchwheel = 2,
    musread_system = 3,
    musread_controller = 4,
    musread_scoreend = 6,
};

// One event. Only the fields of its type are set; the others are 0.
struct musread_event_t {
    musread_type_t type;
    u8 channel;         // bits 3-0 of the descriptor
    u8 key;             // release, play: the low 7 bits of the data byte
    bool hasvolume;     // play: bit 7 of the key byte, a volume byte follows
    u8 volume;          // play with hasvolume
    u8 wheel;           // pitch wheel, 0-255 (128 is the centre)
    u8 system;          // system event, 10-14
    u8 controller;      // change controller, 0-9
    u8 value;           // change controller's value
    std::size_t offset; // of the descriptor byte, from the start of the file
    u64 tick;           // when the event happens, in ticks from the start of the score
    bool delayflag;     // bit 7 of the descriptor
    u32 delay;          // the delay that follows, in ticks (0 without one)
    u8 delaybytes;      // its length, 1-5 (0 without one, and for the score end,
                        // whose delay is never read)
};

enum musread_state_t : u8 {
    musread_reading,
    musread_ended,   // the score end has been read
    musread_failed,  // error holds the reason
};

// Every offset is from the start of the file. The reader never reads at or
// past limit: scorestart + scorelen, which musread_open has checked is
// inside the file, or the end of the file for musread_open_as_played.
struct musreader_t {
    const u8* data;
    std::size_t len;
    bool hasheader;  // the 16 header bytes are there with the magic, so header is set
    musread_header_t header;
    std::size_t pos;    // next byte to read
    std::size_t limit;  // first byte the reader may not read
    u64 tick;           // time of the next event
    musread_state_t state;
    // Once the score end is read: bytes after it, up to limit.
    std::size_t bytes_after_scoreend;
    // Set by open: file bytes after scorestart + scorelen.
    std::size_t bytes_after_score;
    // Set by open: where the instrument list ends, and so where the score
    // of a header that agrees with itself starts.
    std::size_t listend;
    // One line without a line end naming the fault and its offset, such as
    // "musread: event type 5 at offset 38"; "" while there is none.
    char error[musread_error_size];
};

// Reads and checks the header and the place of the instrument list and the
// score. Returns 1, or 0 with the reason in r->error. `data` must stay as it
// is while the reader is used.
int musread_open(musreader_t* r, const u8* data, std::size_t len);

// Opens the file as players read it: the score starts at the header's
// score start wherever that is, and is read up to its score end whatever the
// score length says (so limit is the end of the file and bytes_after_score
// 0). Only a short header, a wrong magic and a score start past the end of
// the file are refused: returns 1, or 0 with the reason in r->error.
int musread_open_as_played(musreader_t* r, const u8* data, std::size_t len);

// Instrument i of the list, or 0 when i is past the list or the file.
u16 musread_instrument(const musreader_t* r, u16 i);

// Gives the next event. Returns 1 for an event (the score end included), 0
// once the score end has been given, or -1 on a malformed score, with the
// reason in r->error; 0 and -1 repeat on later calls.
int musread_next(musreader_t* r, musread_event_t* ev);

// Receives `len` bytes of text, not followed by a zero byte.
using musread_text_fn = void (*)(void* opaque, const char* text, std::size_t len);

// Gives the file in readable form to `line`, one call a line with its line
// end: the header, the instruments, then every event with its tick, time
// and offset. Returns 1, or 0 after a line with the reader's error (and
// the lines of everything before it), which is then also copied to
// `reason` (musread_error_size bytes) unless that is null.
int dump_mus(const u8* data, std::size_t len, musread_text_fn line, void* opaque,
             char* reason = nullptr);
