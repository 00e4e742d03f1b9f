// Reading a whole input file into memory.
#pragma once

#include <cstddef>

#include "ints.h"
#include "parsemidi.h"

// Reads all of `infile` ("-" for standard input) into a new block that the
// caller releases with free(), and closes it; *len gets the byte count.
// Returns null after printing "failed to load INFILE" when the file can't
// be opened or a read fails.
u8* loadfile(const char* infile, std::size_t* len);

// Reads and parses all of `infile`. Returns the song, or null after printing
// why: the loader's message, or the parser's reason and then
// "some failure in parsemidi".
midi_t* loadmidi(const char* infile);
