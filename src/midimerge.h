// The format-1 merge: all tracks of a song interleaved into one, in time order.
#pragma once

#include "parsemidi.h"

// Returns a new one-track format-0 song holding copies of every event of
// `in`, or null when `in` is null or not of format 1. `in` is only read.
midi_t* mergemode1(const midi_t* in);
