// tonexlat infile [outfile]: converts a Standard MIDI File into a MUS file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "callctx.h"
#include "loadfile.h"
#include "outfile.h"
#include "outname.h"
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

// Messages are gathered here and go to standard error in large pieces: a
// file with millions of dropped events gets a remark line for each, and the
// C library's bookkeeping for each small write cost more than its bytes.
struct messagebuffer_t {
    char text[1 << 16];
    std::size_t used;
};

static void flushmessages(messagebuffer_t* b) {
    std::fwrite(b->text, 1, b->used, stderr);
    std::fflush(stderr);
    b->used = 0;
}

static void tomessagebuffer(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* b = static_cast<messagebuffer_t*>(opaque);
    if (len > sizeof b->text - b->used) {
        flushmessages(b);
        if (len > sizeof b->text) {
            std::fwrite(text, 1, len, stderr);
            return;
        }
    }
    std::memcpy(b->text + b->used, text, len);
    b->used += len;
}

// Every message said, then the exit status.
static int finish(messagebuffer_t* b, int status) {
    flushmessages(b);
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
    static messagebuffer_t messages;
    callctx_t cx = callctx_make(tomessagebuffer, &messages);

    std::size_t len;
    u8* input = loadfile(&cx, infile, &len);
    if (!input) return finish(&messages, 1);
    void* mus;
    std::size_t muslen;
    const tonexlat_status status =
        tonexlat_convert(input, len, &mus, &muslen, tomessagebuffer, &messages);
    std::free(input);
    // The remarks come before the bytes they describe on a shared stream.
    flushmessages(&messages);
    if (status != TONEXLAT_OK) return 1;

    char* derived = argc == 3 ? nullptr : deriveoutname(&cx, infile, "mus");
    const char* outname = argc == 3 ? argv[2] : derived;
    const int ok = outname && writeoutput(&cx, outname, infile, static_cast<const u8*>(mus), muslen);
    std::free(derived);
    tonexlat_free(mus);
    return finish(&messages, ok ? 0 : 1);
}
