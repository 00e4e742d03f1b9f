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
    "standard error. An output that is a MIDI file is never overwritten.\n"
    "With any of these options first, every other argument is an input, each\n"
    "converted on its own, its messages starting with its name:\n"
    "  --out-dir DIR  the outputs in DIR (made if missing), named from the\n"
    "                 inputs' last parts; without it, beside the inputs\n"
    "  --quiet        no remarks: only why files failed\n"
    "  --summary      one line a file counting its remarks of each kind\n"
    "  --             the end of the options\n"
    "and a last line counts the files converted and failed.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 when every MUS file was written, 1 otherwise.\n";

int main(int argc, char** argv) {
    static const converter_t tonexlat = {"tonexlat", usage, manyusage, help, "mus", "MIDI", "MThd", 4,
                                         tonexlat_convert};
    return runconverter(&tonexlat, argc, argv);
}
