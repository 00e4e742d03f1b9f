// Writing a command's output file: where the shell's `> name` could write
// and nowhere else, never over the input, and whole or not at all where
// the file system allows it.
#pragma once

#include <cstddef>

#include "loadfile.h"
#include "tonexlat/tonexlat.h"

// Called first in a command's main: past a file-size limit (ulimit -f) a
// write then fails with EFBIG, which the command reports, instead of the
// system ending the command midway.
void catchfilesizelimit();

// Writes the `len` bytes at `data` to `path` ("-" for standard output),
// refusing to overwrite `input`, the file that was read (null: none).
//
// The system's own checks decide whether the file may be written, as for
// the shell's `> path` (permissions, read-only mounts, links that the
// system refuses to follow). A regular file, new or old, is replaced
// whole: the bytes go to a temporary file in its directory that is renamed
// over it, keeping an old file's mode, owner and group, user attributes
// and access ACL, and a symbolic link stays a link to the replaced file.
// Where the directory won't take the temporary file or the rename, or the
// new file can't carry what the old one had, an old file that may be
// written is written in place, as are devices and FIFOs.
//
// Standard output that is the same regular file as `input` is refused as
// a named output is, with the PATH "-". Where `input` names a kind of file
// (input->kind, such as "MIDI" for the magic "MThd"), a named output that
// is a regular file of that kind is refused too: "refusing to overwrite
// MIDI file PATH".
//
// Returns false after saying "refusing to overwrite input file PATH" or
// "failed to write to PATH"; a replaced file then holds its old bytes.
bool writeoutput(const char* path, const inputfile_t* input, const void* data, std::size_t len,
                 tonexlat_message_fn say, void* opaque);

// The same for a command that reads `count` files, none of which it may
// overwrite; the first names the kind of file that is not overwritten.
bool writeoutputover(const char* path, const inputfile_t* inputs, std::size_t count, const void* data,
                     std::size_t len, tonexlat_message_fn say, void* opaque);
