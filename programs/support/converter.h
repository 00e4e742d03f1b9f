// The command line of the two converters, tonexlat (MIDI to MUS) and
// tonexlat-midi (MUS to MIDI): one file and its output as always, or, after
// leading options, many files in one process, each with its own output,
// messages that name their file, and a count at the end.
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

typedef tonexlat_status (*conversion_fn)(const void* in, size_t in_len, void** out, size_t* out_len,
                                         tonexlat_message_fn message, void* opaque);

struct converter_t {
    const char* program;    // "tonexlat"
    const char* usage;      // "usage: tonexlat infile [outfile]\n", said for wrong arguments
    const char* manyusage;  // the usage's second line, of many files at once
    const char* help;       // what --help says after the usage, before the options
    const char* outputkind; // "MUS": the exit status is 0 when every such file was written
    const char* extension;  // of the output's derived name: "mus"
    // The kind of file the command reads, never overwritten by its output:
    // "MIDI" and its first bytes "MThd".
    const char* inputkind;
    const char* inputmagic;
    std::size_t inputmagiclen;
    conversion_fn convert;
};

// The whole command: returns its exit status.
//
// Without leading options, exactly one input and an optional output, as
// the usage says. The options, recognised only before the first input
// (and ended by "--"), put the command in batch mode, where every other
// argument is an input:
//   --out-dir DIR (or --out-dir=DIR)  each output in DIR, named from its
//                                     input's last part; DIR is made when
//                                     it does not exist
//   --quiet                           no remarks, only failures' reasons
//   --summary                         one line a file counting its remarks
//                                     by kind, in place of the remarks
// Without --out-dir each output goes beside its input.
int runconverter(const converter_t* c, int argc, char** argv);

