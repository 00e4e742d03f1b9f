// tonexlat-dump infile: prints what the MIDI reader made of a file, to see
// why a conversion dropped or changed something.
#include <cstdio>
#include <cstdlib>

#include "loadfile.h"
#include "parsemidi.h"

// Flushes and closes standard output; false when any write to it failed.
// The dump stays in text mode on every system: it is a report for reading.
static bool closestdout() {
    bool ok = std::fflush(stdout) == 0;
    ok = !std::ferror(stdout) && ok;
    return std::fclose(stdout) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tonexlat-dump infile\n", stderr);
        return 1;
    }
    // The song as read: a format-1 file is shown track by track, unmerged.
    midi_t* song = loadmidi(argv[1]);
    if (!song) return 1;
    print_midi_debug(song);
    freemidi(song);
    if (!closestdout()) {
        std::fputs("failed to write to -\n", stderr);
        return 1;
    }
    return 0;
}
