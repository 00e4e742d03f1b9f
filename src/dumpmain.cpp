// tonexlat-dump infile: prints what the MIDI reader made of a file, to see
// why a conversion dropped or changed something, or what a MUS file holds.
#include <cstdio>
#include <cstdlib>

#include "callctx.h"
#include "loadfile.h"
#include "musformat.h"
#include "outfile.h"
#include "musread.h"
#include "pipeline.h"

static void tostderr(void*, const char* text, std::size_t len) {
#if defined(__GLIBC__)
    // Only this thread writes: millions of remarks need not take the lock.
    fwrite_unlocked(text, 1, len, stderr);
#else
    std::fwrite(text, 1, len, stderr);
#endif
}

static void tostdout(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stdout);
}


// Flushes and closes standard output; false when any write to it failed.
// The dump stays in text mode on every system: it is a report for reading.
static bool closestdout() {
    bool ok = std::fflush(stdout) == 0;
    ok = !std::ferror(stdout) && ok;
    return std::fclose(stdout) == 0 && ok;
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc != 2) {
        std::fputs("usage: tonexlat-dump infile\n", stderr);
        return 1;
    }
    callctx_t cx = callctx_make(tostderr, nullptr);
    std::size_t len;
    u8* input = loadfile(argv[1], &len, nullptr, tostderr, nullptr);
    if (!input) return 1;
    // The song as read: a format-1 file is shown track by track, unmerged.
    // A MUS file ends its dump with the reader's reason when it is malformed.
    const bool dumped = ismusfile(input, len)
                            ? dump_mus(input, len, tostdout, nullptr) != 0
                            : dump_file(&cx, input, len, tostdout, nullptr) == TONEXLAT_OK;
    std::free(input);
    if (!dumped) {
        std::fflush(stdout);
        return 1;
    }
    if (!closestdout()) {
        std::fputs("failed to write to -\n", stderr);
        return 1;
    }
    return 0;
}
