// What a reader that reads a MUS file as players do says about a header
// that disagrees with the score: players pass over it, so these are
// remarks, the same wherever a score is played or converted.
#pragma once

#include "base/callctx.h"
#include "musin/musread.h"

// A score start that is not where the instrument list ends.
void remark_scorestart(callctx_t* cx, const musreader_t* r);

// A score length that disagrees with the score end `end`.
void remark_scorelength(callctx_t* cx, const musreader_t* r, const musread_event_t* end);
