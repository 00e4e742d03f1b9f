// Writing the converted file where the command was told to put it.
#pragma once

#include <cstddef>

#include "callctx.h"
#include "ints.h"

// Writes the MUS file to `path` ("-" for standard output), refusing to
// overwrite `infile`. A regular file, new or old, is replaced whole: the
// bytes go to a temporary file in the same directory that is renamed over
// it, keeping an old file's permission bits, and a symbolic link stays a
// link to the replaced file. Devices and FIFOs are written in place.
// Returns 0 after saying the reason; no half-written file then has the
// output's name.
int writeoutput(callctx_t* cx, const char* path, const char* infile, const u8* data,
                std::size_t len);
