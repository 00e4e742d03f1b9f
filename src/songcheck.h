// Will a song play right in the original engine? The analysis behind
// tonexlat-check: a MIDI file is converted along the command's own path
// (nothing is written) and both what the converter dropped and the MUS file
// it made are examined; a MUS file is read and examined the same way.
#pragma once

#include <cstddef>

#include "ints.h"
#include "tonexlat/tonexlat.h"

enum check_filekind_t : u8 { check_midi, check_mus };

enum check_verdict_t : u8 {
    check_clean,   // converts (or reads) without risk
    check_risky,   // converts (or reads), with risks
    check_failed,  // can't be converted (or read): see reason
};

// What changes what the original engine plays, each counted with the tick
// of its first occurrence.
enum check_risk_t : u8 {
    risk_hanging_notes,         // notes still sounding when the score ends
    risk_percussion_range,      // percussion keys outside 35-81
    risk_percussion_collision,  // percussion keys below 28: key + 100 is a melodic instrument
    risk_bank_select,           // MUS controller 1, which readers send as different MIDI controllers
    risk_pitchbend_range,       // pitch-bend range set (RPN 0) to other than 2 semitones, not carried
    risk_loop_markers,          // controller 111 and loop marker texts, not carried
    risk_note_aftertouch,
    risk_channel_aftertouch,
    risk_sysex,
    risk_controllers,           // controllers MUS has no place for (by number in `controllers`)
    risk_percussion_kit,        // a program other than 0 on the percussion channel
    risk_first_note_volume,     // channels whose first note has no volume byte
    // Of the file's layout, with no time; their counts are of bytes or entries.
    risk_instrument_order,      // list entries not above the one before
    risk_instrument_range,      // list entries outside 0-127 and 135-181 (MUS files)
    risk_primary_channels,      // count: the header's number, when above 15
    risk_score_length,          // count: file bytes after the score the header declares
    risk_after_score_end,       // count: score bytes after the score end
    risk_kinds
};

// Dropped but harmless: counted and shown, never a risk.
enum check_dropped_t : u8 {
    dropped_meta,              // names, texts, lyrics, markers, signatures, sequencer data
    dropped_noteoff_velocity,  // MUS release notes have no velocity
    dropped_tempo,             // applied to the delays, not written
    dropped_parameter_select,  // controllers 98-101: their data entry is what counts
    dropped_default_bendrange, // RPN 0 data entry giving 2 semitones, the range players use
    dropped_kinds
};

struct checkcount_t {
    u64 count;
    u64 firsttick;  // MUS tick of the first occurrence, when count != 0
};

// A MIDI event, as much of it as a report names.
struct check_event_t {
    u8 type;     // event_type_t
    u8 channel;  // MIDI channel, from 0
    u8 number;   // key, controller, program or meta type
    u64 index;   // in the order the converter took them, from 0
    u64 tick;    // MUS tick on which it falls
};

constexpr std::size_t check_text_size = 256;
constexpr std::size_t check_max_instruments = 256;
constexpr u32 check_score_limit = 0xFFFF;
constexpr int check_midi_controllers = 128;
constexpr u16 check_max_primary_channels = 15;

struct checkreport_t {
    check_filekind_t kind;
    check_verdict_t verdict;
    tonexlat_status status;          // MIDI: the conversion's status
    char reason[check_text_size];    // why it failed, the converter's or reader's own words
    char warnings[check_text_size];  // the reader's warnings about a file that converts
    std::size_t filebytes;
    u32 scorebytes;
    u64 durationticks;               // tick of the score end
    u16 channels;                    // bit n: MUS channel n has an event
    u32 instrumentcount;
    u16 instruments[check_max_instruments];  // the first check_max_instruments of the list
    checkcount_t risks[risk_kinds];
    checkcount_t controllers[check_midi_controllers];  // unmapped MIDI controllers by number
    checkcount_t dropped[dropped_kinds];
    // A song refused because time passes before its first MUS event: the
    // song's first event, and the one before which the delay fell.
    bool latestart;
    check_event_t firstevent;
    check_event_t delayedevent;
};

// Examines the file (MIDI or MUS, told by its first bytes) into *r.
void checkfile(const u8* data, std::size_t len, checkreport_t* r);

// The risk's description for people after its count, in the singular for a
// count of 1, e.g. "notes still sounding at the score end (...)".
const char* check_risk_text(check_risk_t risk, u64 count);
// Its short name for programs, e.g. "hanging-notes".
const char* check_risk_name(check_risk_t risk);
// False for the risks of the file's layout, which have no time.
bool check_risk_timed(check_risk_t risk);
const char* check_dropped_text(check_dropped_t kind, u64 count);
const char* check_dropped_name(check_dropped_t kind);
