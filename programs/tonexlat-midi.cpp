// tonexlat-midi infile [outfile]: converts a MUS file into a Standard MIDI
// File, so that any sequencer or player opens the music;
// tonexlat-midi [--out-dir DIR] [--quiet | --summary] infile...: many at once.
#include "support/converter.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat-midi infile [outfile]\n";
static const char manyusage[] = "       tonexlat-midi [--out-dir DIR] [--quiet | --summary] infile...\n";
static const char help[] =
    "Converts the MUS file infile (\"-\" for standard input) into a Standard\n"
    "MIDI File of format 0 that holds its score, one MIDI tick to a MUS tick,\n"
    "written to outfile (\"-\" for standard output) or, without it, to\n"
    "infile's name with \"mid\" in place of its last three letters after a\n"
    "dot (else with \".mid\" added). Remarks go to standard error. An output\n"
    "that is a MUS file is never overwritten.\n";

int main(int argc, char** argv) {
    static const converter_t tonexlatmidi = {"tonexlat-midi", usage, manyusage, help, "MIDI", "mid", "MUS", "MUS\x1A", 4,
                                             tonexlat_mus_to_midi};
    return runconverter(&tonexlatmidi, argc, argv);
}
