// The MUS writer: turns the first track of a format-0 song into a MUS file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "ints.h"
#include "parsemidi.h"

// Converts the song and writes the whole MUS file to outf. Returns 1, or 0
// after printing the reason, in which case nothing has been written. Errors
// of the stream itself are left for the caller to find with ferror.
int convert_midi(const midi_t* m, std::FILE* outf);

// Converts the song into a new block holding the whole MUS file, which the
// caller releases with free(). Returns 1, or 0 after printing the reason
// (then *out is null and *outlen 0).
int convert_midi_mem(const midi_t* m, u8** out, std::size_t* outlen);
