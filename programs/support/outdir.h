// Writing files inside a directory that a command was given, such as the
// music of an archive extracted: each under a name of one component that
// the caller made safe, and nowhere outside the directory.
#pragma once

#include <cstddef>

#include "loadfile.h"
#include "tonexlat/tonexlat.h"

// Makes the directory `dir` when nothing has its name, as mkdir does (one
// level, its mode 0777 less the umask). Returns false after saying "failed
// to make directory DIR" (errno then holds the system's reason).
bool makedirectory(const char* dir, tonexlat_message_fn say, void* opaque);

// DIR/NAME in a new block from malloc (no separator added where `dir` ends
// in one), or null after the allocation's message.
char* joinpath(const char* dir, const char* name, tonexlat_message_fn say, void* opaque);

// Writes the `len` bytes at `data` to DIR/NAME as writeoutput writes a file
// (replaced whole, never over `input`), save that what stands at that name
// and is neither a regular file nor a directory (a symbolic link, a device,
// a FIFO) is removed first and not followed or written in place, so that
// the bytes land inside `dir`. Returns false after saying why, as
// writeoutput does.
bool writeindirectory(const char* dir, const char* name, const inputfile_t* input, const void* data,
                      std::size_t len, tonexlat_message_fn say, void* opaque);
