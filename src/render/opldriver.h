// The engine's music driver as a model: how it plays a MUS score on the
// music chip with the GENMIDI bank. It turns each MUS event into the chip
// register writes the engine made, through the caller's function; it knows
// nothing of time (the caller places the events) or of the chip that hears
// the writes. Voices, stealing, volume and pitch follow the engine's three
// driver versions, their oddities kept.
#pragma once

#include "base/ints.h"
#include "base/musformat.h"
#include "musin/musread.h"
#include "render/genmidi.h"

enum opl_version_t : int {
    opl_late = 0,    // the final releases of the first two games and all after: the default
    opl_second = 1,  // the second game's first release
    opl_first = 2,   // the first game's early release
};

constexpr int opl2_voices = 9;
constexpr int opl3_voices = 18;
constexpr int opl_chip_channels = 9;
// Registers of the chip's second bank, in OPL3 mode, are 0x100 up.
constexpr u16 opl_second_bank = 0x100;
// The player's music setting, 0-15, of which the driver's volume is 8 times.
constexpr int opl_setting_max = 15;

struct opl_options_t {
    opl_version_t version;
    bool opl3;         // 18 voices and pan; else 9
    int musicsetting;  // 0-opl_setting_max
};

// Receives one register write: reg 0x000-0x0FF, or 0x100-0x1FF in OPL3 mode.
using oplwrite_fn = void (*)(void* opaque, u16 reg, u8 value);

// What befalls a note in the driver, for the checker.
enum oplfate_t : u8 {
    opl_fate_cut,        // another note took a voice it held: it was cut short (once a note)
    opl_fate_unvoiced,   // no voice was free for it: it never sounds
    opl_fate_listslost,  // the first two versions lost their voice lists (channel -1)
};
using oplfate_fn = void (*)(void* opaque, oplfate_t fate, int channel);

struct oplvoice_t {
    const genmidi_instrument_t* instrument;  // loaded into the chip; null before the first
    u8 instrumentvoice;  // which of the instrument's voices is loaded: 0 or 1
    bool second;         // plays as a second voice: fine tune, and the release oddity
    s8 channel;          // MUS channel while allocated (and in lists emptied); -1 when free
    u8 key;              // the MUS key that started it
    int note;            // the fixed note or the key (60 for percussion)
    u8 velocity;
    u16 frequency;       // the last written: F-number in bits 0-9, block in 10-12
    u8 carrierlevel;     // the carrier's output level held, 0-63
    u8 modulator;        // the modulator's 0x40 register held
    u8 pan;              // 0x10, 0x20 or 0x30
    u8 priority;         // for the second version's stealing
    u64 serial;          // of the note it plays, counted from 1
    bool cut;            // that note was told cut short
};

struct oplchannel_t {
    u8 instrument;   // the program, 0-127
    u8 volume;       // used: min(base, music volume)
    u8 volumebase;   // the last volume controller
    u8 pan;          // 0x10, 0x20 or 0x30
    int bend;        // -64 to 63, 32 steps a semitone
    u8 lastvolume;   // of the last play note that gave one
};

struct opldriver_t {
    const genmidi_t* bank;
    opl_options_t options;
    int voices;       // 9 or 18
    int musicvolume;  // the setting times 8
    oplwrite_fn write;
    void* opaque;
    oplvoice_t voice[opl3_voices];
    oplchannel_t channel[mus_channels];
    // Voice numbers, each list in its order, with room after it for the
    // list's shift by a copy of a fixed length (voicelist_remove).
    u8 freelist[2 * opl3_voices];
    int freecount;
    u8 allocated[2 * opl3_voices];
    int allocatedcount;
    u64 notes;        // notes started
    oplfate_fn fate;  // null: nobody is told
    void* fateopaque;
};

// Sets the driver up with `bank` (kept by the caller) and makes the chip's
// start-up writes. With `write` null it keeps its voices and lists alone,
// as the checker needs, and computes no register.
void opl_start(opldriver_t* d, const genmidi_t* bank, const opl_options_t* options, oplwrite_fn write,
               void* opaque);

// The score starts again: every channel is set up as at the start; the
// voices go on sounding.
void opl_restart(opldriver_t* d);

// Plays one event of the score; the score end does nothing here.
void opl_event(opldriver_t* d, const musread_event_t* ev);

// Plays one event on each of the `count` drivers at `drivers`, in turn, as
// opl_event would on each.
void opl_event_each(opldriver_t* drivers, int count, const musread_event_t* ev);

// Tells `fate` what befalls the notes from now on.
void opl_watch(opldriver_t* d, oplfate_fn fate, void* opaque);
