#include "fuzzpipeline.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert.h"
#include "midimerge.h"
#include "muscheck.h"
#include "parsemidi.h"

constexpr int format_single = 0;
constexpr int format_simultaneous = 1;

// A merge waits for no event this many ticks away or more.
constexpr u32 merge_no_wait = 0x7FFFFFFF;
// Beyond this many track-by-event steps the plain merge below would take
// longer than a fuzz run allows for one input.
constexpr u64 merge_reference_steps = u64{1} << 24;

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

static bool sameevent(const event_t* a, const event_t* b) {
    return a->type == b->type && a->channel == b->channel && a->param1 == b->param1 &&
           a->param2 == b->param2 && a->len == b->len &&
           (a->len == 0 || std::memcmp(a->data, b->data, a->len) == 0);
}

static bool isendoftrack(const event_t* e) {
    return e->type == event_meta && e->param1 == meta_endoftrack;
}

// Checks the merged song against the merge done the plain way: every step
// scans all tracks for the smallest wait (the lowest track on ties), drops
// each end of track but that of the last track to end, and moves the
// timeline only when it keeps an event. Songs too big for the scan pass.
static int mergematches(const midi_t* in, const midi_t* merged, std::string* fault) {
    u64 total = 0;
    for (u32 i = 0; i < in->numtracks; i++) total += in->tracks[i].numevents;
    if (total * in->numtracks > merge_reference_steps) return 1;
    if (merged->smpte_fps != in->smpte_fps || merged->timing != in->timing)
        return fail(fault, "mergemode1 changed the time division");

    std::vector<u32> eventpos(in->numtracks), elapsed(in->numtracks);
    std::vector<bool> ended(in->numtracks);
    u32 unended = in->numtracks;
    const track_t* out = &merged->tracks[0];
    u32 k = 0;
    for (;;) {
        u32 dnext = merge_no_wait;
        u32 chosen = in->numtracks;
        for (u32 i = 0; i < in->numtracks; i++) {
            const track_t* t = &in->tracks[i];
            if (eventpos[i] >= t->numevents) continue;
            const u32 wait = t->events[eventpos[i]].delta - elapsed[i];
            if (wait < dnext) {
                dnext = wait;
                chosen = i;
            }
        }
        if (chosen == in->numtracks) break;
        const event_t* e = &in->tracks[chosen].events[eventpos[chosen]++];
        if (isendoftrack(e)) {
            if (!ended[chosen]) unended--;
            ended[chosen] = true;
            if (unended != 0) continue;
        }
        for (u32 i = 0; i < in->numtracks; i++) elapsed[i] += dnext;
        elapsed[chosen] = 0;
        const std::string where = "merged event " + std::to_string(k) + " (track " +
                                  std::to_string(chosen) + ", event " +
                                  std::to_string(eventpos[chosen] - 1) + ")";
        if (k >= out->numevents) return fail(fault, "mergemode1 lost " + where + " and later");
        if (!sameevent(&out->events[k], e) || out->events[k].delta != dnext)
            return fail(fault, "mergemode1 differs at " + where);
        if (e->len != 0 && out->events[k].data == e->data)
            return fail(fault, "mergemode1 shares the payload of " + where);
        k++;
    }
    if (k != out->numevents)
        return fail(fault, "mergemode1 gave " + std::to_string(out->numevents) +
                               " events instead of " + std::to_string(k));
    return 1;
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
    if (!merged) {
        freemidi(song);
        return fail(fault, "mergemode1 refused a format-1 song");
    }
    int ok = 1;
    if (merged->mode != format_single || merged->numtracks != 1)
        ok = fail(fault, "mergemode1 gave a song of format " + std::to_string(merged->mode) +
                             " with " + std::to_string(merged->numtracks) + " tracks");
    else
        ok = mergematches(song, merged, fault);
    // Releasing the input before the merged song is used, as the driver
    // does, exposes any block the merge shares with it.
    freemidi(song);
    if (ok) {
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
