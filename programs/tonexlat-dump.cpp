// tonexlat-dump infile: prints what the MIDI reader made of a file, to see
// why a conversion dropped or changed something, or what a MUS file holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clibuffer.h"
#include "support/climessage.h"
#include "support/loadfile.h"
#include "support/outfile.h"

static const char usage[] = "usage: tonexlat-dump infile\n";
static const char help[] =
    "Prints what the MIDI reader makes of the MIDI file infile, track by\n"
    "track and event by event, or, for a MUS file, its header, instruments and\n"
    "events with their ticks and offsets. \"-\" reads standard input.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 when the whole file was shown, 1 otherwise.\n";

// The reason of a failed dump waits: a MUS file's is already the dump's
// last line, and is not said twice.
struct messages_t {
    char reason[512];
    std::size_t reasonlen;
};

static void tostderr(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    auto* m = static_cast<messages_t*>(opaque);
    if (kind == TONEXLAT_REASON && len <= sizeof m->reason) {
        std::memcpy(m->reason, text, len);
        m->reasonlen = len;
        return;
    }
#if defined(__GLIBC__)
    // Only this thread writes: millions of remarks need not take the lock.
    fwrite_unlocked(text, 1, len, stderr);
#else
    std::fwrite(text, 1, len, stderr);
#endif
}



// Flushes and closes standard output; false when any write to it failed.
// The dump stays in text mode on every system: it is a report for reading.
static bool closestdout() {
    bool ok = std::fflush(stdout) == 0;
    ok = !std::ferror(stdout) && ok;
    return std::fclose(stdout) == 0 && ok;
}

struct dumping_t {
    const loadedfile_t* input;
    textbuffer_t* lines;
    messages_t* messages;
    tonexlat_status status;
};

static void dump(void* arg) {
    auto* d = static_cast<dumping_t*>(arg);
    d->status = tonexlat_dump(d->input->data, d->input->len, textbuffer_text, d->lines, tostderr, d->messages);
}

int main(int argc, char** argv) {
    catchfilesizelimit();
    if (argc == 2) {
        const int status = answerinfo(argv[1], "tonexlat-dump", usage, help);
        if (status >= 0) return status;
    }
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    messages_t messages{};
    // The song as read: a format-1 file is shown track by track, unmerged.
    // A MUS file ends its dump with the reader's reason when it is malformed.
    // The lines go to standard output in large pieces.
    static textbuffer_t lines;
    lines.stream = stdout;
    loadedfile_t input;
    dumping_t d{&input, &lines, &messages, TONEXLAT_OK};
    if (!loadfile(argv[1], &input, nullptr, tostderr, &messages) ||
        !workonfile(&input, argv[1], dump, &d, tostderr, &messages)) {
        textbuffer_flush(&lines);
        std::fwrite(messages.reason, 1, messages.reasonlen, stderr);
        return 1;
    }
    unloadfile(&input);
    const tonexlat_status status = d.status;
    textbuffer_flush(&lines);
    const bool dumped = status == TONEXLAT_OK;
    if (status != TONEXLAT_NOT_MUS) std::fwrite(messages.reason, 1, messages.reasonlen, stderr);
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
