#include "fuzzpipeline.h"

#include <cstdlib>

#include "convert.h"
#include "midimerge.h"
#include "muscheck.h"
#include "parsemidi.h"

constexpr int format_single = 0;
constexpr int format_simultaneous = 1;

static int fail(std::string* fault, const std::string& why) {
    *fault = why;
    return 0;
}

// Converts `song` and checks what comes out; 0 with *fault on a broken
// contract or an invalid file. A refusal is no fault: it is the product's
// answer to a bad song.
static int convertandcheck(const midi_t* song, std::string* fault) {
    // Both outputs start out as garbage the call must overwrite either way.
    static u8 unset;
    u8* mus = &unset;
    std::size_t len = 1;
    const int converted = convert_midi_mem(song, &mus, &len);
    if (!converted) {
        if (mus != nullptr || len != 0)
            return fail(fault, "convert_midi_mem failed but left an output block or length");
        return 1;
    }
    if (mus == &unset || mus == nullptr)
        return fail(fault, "convert_midi_mem succeeded without an output block");
    int ok = 1;
    if (len == 0) {
        ok = fail(fault, "convert_midi_mem succeeded with an empty file");
    } else if (song->mode != format_single) {
        ok = fail(fault, "convert_midi_mem converted a song of format " +
                             std::to_string(song->mode));
    } else {
        const std::string why = muscheck(mus, len);
        if (!why.empty()) ok = fail(fault, "invalid MUS output: " + why);
    }
    std::free(mus);
    return ok;
}

int fuzz_one(const u8* data, std::size_t size, std::string* fault) {
    fault->clear();
    midi_t* song = parsemidi(data, size);
    if (!song) return 1;
    print_midi_debug(song);
    if (song->mode != format_simultaneous) {
        const int ok = convertandcheck(song, fault);
        freemidi(song);
        return ok;
    }

    midi_t* merged = mergemode1(song);
    // Releasing the input first exposes any block the merge shares with it.
    freemidi(song);
    if (!merged) return fail(fault, "mergemode1 refused a format-1 song");
    int ok = 1;
    if (merged->mode != format_single || merged->numtracks != 1) {
        ok = fail(fault, "mergemode1 gave a song of format " + std::to_string(merged->mode) +
                             " with " + std::to_string(merged->numtracks) + " tracks");
    } else {
        print_midi_debug(merged);
        ok = convertandcheck(merged, fault);
    }
    freemidi(merged);
    return ok;
}

// glibc and the BSD C libraries keep their standard streams in ordinary
// variables that may be assigned; elsewhere they may be constants.
#if defined(__GLIBC__) || defined(__APPLE__)
int quietstreams(savedstreams_t* saved) {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (!null) return 0;
    std::fflush(stdout);
    *saved = savedstreams_t{stdout, stderr, null};
    stdout = null;
    stderr = null;
    return 1;
}

void restorestreams(const savedstreams_t* saved) {
    std::fclose(saved->null);
    stdout = saved->out;
    stderr = saved->err;
}
#else
int quietstreams(savedstreams_t* saved) {
    *saved = savedstreams_t{stdout, stderr, nullptr};
    return 0;
}

void restorestreams(const savedstreams_t*) {}
#endif
