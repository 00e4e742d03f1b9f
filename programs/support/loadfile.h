// Reading a whole input file into memory, for the commands.
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

// The file that a command read, so that it can refuse to write over it,
// and the kind of file that it reads, so that it can refuse to write over
// one of those too.
struct inputfile_t {
    const char* name;  // as given; "-" for standard input
    bool identified;   // device and inode are those of the file read
    unsigned long long device;
    unsigned long long inode;
    const char* kind;   // such as "MIDI", set by the command; null (as loadfile leaves it): none
    const char* magic;  // the first bytes of a file of that kind, such as "MThd"
    std::size_t magiclen;
};

// The bytes of an input file: read into a block, or, for a large regular
// file where the system can map files, the file's own pages mapped.
struct loadedfile_t {
    unsigned char* data;
    std::size_t len;
    bool mapped;
    int fd = -1;  // a mapped file's, open until unloadfile
};

// The most that a command reads: no real MIDI or MUS file comes near (a
// MUS score holds at most 64 KiB), and an endless input such as /dev/zero
// or a file far too large is refused before it takes all memory.
constexpr std::size_t input_size_limit = std::size_t{256} << 20;

// Loads all of `name` ("-" for standard input) into *file, which the caller
// releases with unloadfile, and closes it; *input, when it is not null, gets
// which file was read. Returns false after saying "failed to load NAME" when
// the file can't be opened or a read fails (errno then holds the system's
// reason), "refusing to load more than 256 MiB from NAME" (errno EFBIG) for
// an input longer than input_size_limit, as soon as the length or the
// bytes read pass it, or after the allocation's own message.
bool loadfile(const char* name, loadedfile_t* file, inputfile_t* input, tonexlat_message_fn say,
              void* opaque);

void unloadfile(loadedfile_t* file);

// Calls work(arg), which reads the loaded file's bytes. A mapped file can
// shrink while the command reads it, or its device fail, and reading a page
// it no longer has raises SIGBUS: then the work is given up, "failed to load
// NAME" said with errno EIO, and false returned; the same when the file is
// shorter after the work than it was mapped, which no bus error shows
// where it was cut inside its last page. What the work had
// allocated is not released: the command ends, or, converting many files,
// goes on to the next with those few blocks lost.
bool workonfile(const loadedfile_t* file, const char* name, void (*work)(void*), void* arg,
                tonexlat_message_fn say, void* opaque);
