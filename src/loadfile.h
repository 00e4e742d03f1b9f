// Reading a whole input file into memory, for the commands.
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

// The file that a command read, so that it can refuse to write over it.
struct inputfile_t {
    const char* name;  // as given; "-" for standard input
    bool identified;   // device and inode are those of the file read
    unsigned long long device;
    unsigned long long inode;
};

// Reads all of `name` ("-" for standard input) into a new block that the
// caller releases with free(), and closes it; *len gets the byte count and
// *input, when it is not null, which file was read. Returns null after
// saying "failed to load NAME" when the file can't be opened or a read
// fails (errno then holds the system's reason), or after the allocation's
// own message.
unsigned char* loadfile(const char* name, std::size_t* len, inputfile_t* input,
                        tonexlat_message_fn say, void* opaque);
