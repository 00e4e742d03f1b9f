// tonexlat infile [outfile]: converts a Standard MIDI File into a MUS file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callctx.h"
#include "loadfile.h"
#include "outfile.h"
#include "outname.h"
#include "pipeline.h"
#include "tonexlat/tonexlat.h"

static const char usage[] = "usage: tonexlat infile [outfile]\n";
static const char help[] =
    "Converts the Standard MIDI File infile (\"-\" for standard input) into a\n"
    "MUS file, written to outfile (\"-\" for standard output) or, without it,\n"
    "to infile's name with \"mus\" in place of its last three letters after a\n"
    "dot (else with \".mus\" added). Remarks about what was dropped go to\n"
    "standard error.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 when the MUS file was written, 1 otherwise.\n";

// Only the sole argument "--help" or "--version" is an option: a file of
// that name is still converted when an output name follows it.
static int printhelp() {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

static int printversion() {
    std::printf("tonexlat %s\n", tonexlat_version());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

static void tostderr(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stderr);
    std::fflush(stderr);
}

// Every message said, then the exit status.
static int finish(textgather_t* messages, int status) {
    gather_flush(messages);
    return status;
}

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file-size limit a write then fails with EFBIG, which is reported
    // and cleaned up, instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return printhelp();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printversion();
    if (argc != 2 && argc != 3) {
        std::fputs(usage, stderr);
        return 1;
    }
    const char* infile = argv[1];
    // The messages go to standard error in large pieces: a file with
    // millions of dropped events has a remark line for each.
    static char gathered[1 << 16];
    textgather_t messages{gathered, sizeof gathered, 0, tostderr, nullptr};
    callctx_t cx = callctx_make_gather(&messages);

    std::size_t len;
    u8* input = loadfile(&cx, infile, &len);
    if (!input) return finish(&messages, 1);
    u8* mus;
    std::size_t muslen;
    const tonexlat_status status = convert_file(&cx, input, len, nullptr, &mus, &muslen);
    std::free(input);
    // The remarks come before the bytes they describe on a shared stream.
    gather_flush(&messages);
    if (status != TONEXLAT_OK) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(&cx, infile, "mus");
    const char* outname = argc == 3 ? argv[2] : derived;
    const int ok = outname && writeoutput(&cx, outname, infile, mus, muslen);
    std::free(derived);
    std::free(mus);
    return finish(&messages, ok ? 0 : 1);
}
