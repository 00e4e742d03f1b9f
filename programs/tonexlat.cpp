// tonexlat infile [outfile]: converts a Standard MIDI File into a MUS file;
// tonexlat [--out-dir DIR] [--quiet | --summary] infile...: many at once.
#include "support/converter.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat infile [outfile]\n";
static const char manyusage[] = "       tonexlat [--out-dir DIR] [--quiet | --summary] infile...\n";
static const char help[] =
    "Converts the Standard MIDI File infile (\"-\" for standard input) into a\n"
    "MUS file, written to outfile (\"-\" for standard output) or, without it,\n"
    "to infile's name with \"mus\" in place of its last three letters after a\n"
    "dot (else with \".mus\" added). Remarks about what was dropped go to\n"
    "standard error. An output that is a MIDI file is never overwritten.\n";

int main(int argc, char** argv) {
    static const converter_t tonexlat = {"tonexlat", usage, manyusage, help, "MUS", "mus", "MIDI", "MThd", 4,
                                         tonexlat_convert};
    return runconverter(&tonexlat, argc, argv);
}
