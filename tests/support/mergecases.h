// Merged tracks written out by hand: the cases that both format-1 merges,
// that of a parsed song and that of a scanned file's tracks, must give.
#pragma once

#include <ostream>
#include <vector>

#include "songs.h"

// Events of the cases by their kind, on a channel, after a delta.
namespace mergeevents {
flat on(u32 delta, int ch, int key, int vel = 100);
flat off(u32 delta, int ch, int key);
flat program(u32 delta, int ch, int number);
flat tempo(u32 delta);
flat text(u32 delta, const char* s);
// Ends carry a payload naming their track, so the surviving one can be told apart.
flat eot(u32 delta, u8 track);
}  // namespace mergeevents

struct mergecase {
    const char* name;
    std::vector<flattrack> tracks;
    flattrack merged;
};

void PrintTo(const mergecase& c, std::ostream* os);

// Tracks that a file can hold, each ending with its one end of track.
const std::vector<mergecase>& sharedmergecases();
