// tonexlat-midi infile [outfile]: converts a MUS file into a Standard MIDI
// File, so that any sequencer or player opens the music.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callctx.h"
#include "loadfile.h"
#include "outfile.h"
#include "outname.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat-midi infile [outfile]\n";
static const char help[] =
    "Converts the MUS file infile into a Standard MIDI File of format 0 that\n"
    "holds the MUS score and nothing else, one MIDI tick to a MUS tick.\n"
    "infile and outfile may be - for standard input and output; without\n"
    "outfile, the output is infile with mid in place of mus (song.mus gives\n"
    "song.mid, song gives song.mid). The output is replaced whole, never the\n"
    "input. Messages go to standard error; the exit status is 0 on success\n"
    "and 1 on any failure.\n";

// Only this program writes to standard error, and few messages come.
static void tostderr(void*, const char* text, std::size_t len) { std::fwrite(text, 1, len, stderr); }

// --help and --version print to standard output and end the program; -1
// for an argument that is neither.
static int printinfo(const char* arg) {
    if (std::strcmp(arg, "--help") == 0) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
    } else if (std::strcmp(arg, "--version") == 0) {
        std::printf("tonexlat-midi %s\n", tonexlat_version());
    } else {
        return -1;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails with EFBIG, which is reported
    // and cleaned up, instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc == 2) {
        const int status = printinfo(argv[1]);
        if (status >= 0) return status;
    }
    if (argc != 2 && argc != 3) {
        std::fputs(usage, stderr);
        return 1;
    }
    const char* infile = argv[1];
    callctx_t cx = callctx_make(tostderr, nullptr);

    std::size_t len;
    u8* input = loadfile(&cx, infile, &len);
    if (!input) return 1;
    void* midi;
    std::size_t midilen;
    const tonexlat_status status = tonexlat_mus_to_midi(input, len, &midi, &midilen, tostderr, nullptr);
    std::free(input);
    if (status != TONEXLAT_OK) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(&cx, infile, "mid");
    const char* outname = argc == 3 ? argv[2] : derived;
    const int ok = outname && writeoutput(&cx, outname, infile, static_cast<const u8*>(midi), midilen);
    std::free(derived);
    tonexlat_free(midi);
    return ok ? 0 : 1;
}
