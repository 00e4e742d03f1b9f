// The voice risks of a song: the engine's music driver model, told of each
// MUS event, in each of its three versions and both chip modes, counting
// the notes that are cut short (another note took a voice they held) and
// those that never sound (no voice was free). The driver's voices depend on
// the bank only through its instruments of two voices and their
// priorities, which are taken from Freedoom's GENMIDI.
#pragma once

#include "base/ints.h"
#include "base/musformat.h"
#include "musin/musread.h"
#include "render/opldriver.h"

constexpr int voicecheck_modes = 2;     // OPL2, OPL3
constexpr int voicecheck_versions = 3;  // opl_late, opl_second, opl_first

struct voicecount_t {
    u64 cut;
    u64 unvoiced;
    u64 firstus;    // of the first of either, when there is one
    u16 channels;   // bit n: the reported channel n had such a note
    bool listslost;
    u64 listslostus;
};

struct voicecheck_t;

// Which driver a fate comes from.
struct voicewatch_t {
    voicecheck_t* owner;
    voicecount_t* count;
};

struct voicecheck_t {
    genmidi_t bank;
    // Mode by mode, each mode's versions in turn, in one row: the event is
    // played on all of them at once.
    opldriver_t drivers[voicecheck_modes * voicecheck_versions];
    voicewatch_t watches[voicecheck_modes][voicecheck_versions];
    voicecount_t counts[voicecheck_modes][voicecheck_versions];
    u64 us;             // of the event being played
    const int* labels;  // the reported channel of each MUS channel
};

// Sets the check up; it stays where it is while it is used.
void voicecheck_start(voicecheck_t* v);

// Plays one event at `us` microseconds; `labels` gives the channel each MUS
// channel is reported as.
void voicecheck_event(voicecheck_t* v, const musread_event_t* ev, u64 us, const int* labels);
