// Reading a whole input file into memory, for the commands.
#pragma once

#include <cstddef>

#include "callctx.h"
#include "ints.h"

// Reads all of `infile` ("-" for standard input) into a new block that the
// caller releases with free(), and closes it; *len gets the byte count.
// Returns null after saying "failed to load INFILE" when the file can't be
// opened or a read fails, or after the allocator's message.
u8* loadfile(callctx_t* cx, const char* infile, std::size_t* len);
