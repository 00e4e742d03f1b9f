#include "render/render.h"

#include <cstdlib>
#include <cstring>

#include "base/musformat.h"
#include "base/smalloc.h"
#include "musin/musremark.h"
#include "musout/pipeline.h"

u64 render_frameat(u64 tick, u32 rate) {
    return tick / mus_ticks_per_second * rate + tick % mus_ticks_per_second * rate / mus_ticks_per_second;
}

static u64 nextframe(const tonexlat_renderer* r) { return render_frameat(r->passtick + r->next.tick, r->rate); }

/* ---- where the driver's writes go ---- */

static void tochip(void* opaque, u16 reg, u8 value) {
    auto* r = static_cast<tonexlat_renderer*>(opaque);
    chip_write(r->chip, reg, value);
    r->silentrun = 0;
}

static void tolog(void* opaque, u16 reg, u8 value) {
    auto* r = static_cast<tonexlat_renderer*>(opaque);
    if (r->queued == render_queue_size) return;  // never: see render_queue_size
    r->queue[r->queued++] = renderwrite_t{r->eventframe, reg, value};
}

/* ---- opening ---- */

static bool checkoptions(callctx_t* cx, const renderoptions_t* o) {
    if (o->driver.version != opl_late && o->driver.version != opl_second && o->driver.version != opl_first) {
        saynumber(cx, "render: driver version ", o->driver.version,
                  " is none of 0 (late), 1 (second) and 2 (first)\n");
        return false;
    }
    if (o->driver.musicsetting < 0 || o->driver.musicsetting > opl_setting_max) {
        saynumber(cx, "render: music volume ", o->driver.musicsetting, " is outside 0 to 15\n");
        return false;
    }
    if (o->rate < render_rate_min || o->rate > render_rate_max) {
        saynumber(cx, "render: rate ", o->rate, " Hz is outside 1000 to 384000\n");
        return false;
    }
    if (o->loops < 1 || o->loops > render_loops_max) {
        saynumber(cx, "render: loops ", o->loops, " is outside 1 to 1000\n");
        return false;
    }
    return true;
}

// The score as a copy the renderer owns: a MUS file's bytes, or the MUS
// file that a MIDI file converts to.
static tonexlat_status takescore(callctx_t* cx, const u8* song, std::size_t len, tonexlat_renderer* r) {
    if (!ismusfile(song, len)) return convert_file(cx, song, len, nullptr, &r->mus, &r->muslen);
    r->mus = static_cast<u8*>(smalloc(cx, len));
    if (!r->mus) return TONEXLAT_OUT_OF_MEMORY;
    std::memcpy(r->mus, song, len);
    r->muslen = len;
    return TONEXLAT_OK;
}

// Reads the whole score once, as players read it, so that playing it can't
// fail: its remarks, its faults, and the tick of its score end.
static tonexlat_status readscore(callctx_t* cx, tonexlat_renderer* r) {
    musreader_t reader;
    if (!musread_open_as_played(&reader, r->mus, r->muslen)) {
        sayf(cx, "%s\n", reader.error);
        return TONEXLAT_NOT_MUS;
    }
    remark_scorestart(cx, &reader);
    musread_event_t ev;
    int got;
    while ((got = musread_next(&reader, &ev)) == 1 && ev.type != musread_scoreend) {}
    if (got != 1) {
        sayf(cx, "%s\n", reader.error);
        return TONEXLAT_NOT_MUS;
    }
    remark_scorelength(cx, &reader, &ev);
    r->scoreticks = ev.tick;
    if (ev.tick > render_ticks_max / r->options.loops) {
        sayf(cx, "render: %lu passes of a score of %llu ticks are longer than a render plays (2^48 ticks)\n",
             static_cast<unsigned long>(r->options.loops), static_cast<unsigned long long>(ev.tick));
        return TONEXLAT_CANNOT_CONVERT;
    }
    return TONEXLAT_OK;
}

static void readnext(tonexlat_renderer* r) {
    // The score was read whole when the renderer opened: this gives an event.
    musread_next(&r->reader, &r->next);
}

static void startpass(tonexlat_renderer* r) {
    musread_open_as_played(&r->reader, r->mus, r->muslen);
    readnext(r);
}

static tonexlat_status startsong(callctx_t* cx, tonexlat_renderer* r) {
    r->rate = r->options.registers ? chip_rate : r->options.rate;
    r->endframe = render_frameat(r->scoreticks * r->options.loops, r->rate);
    r->silence = (u64{r->rate} * render_silence_tenths + 9) / 10;
    r->lastframe = r->endframe + u64{r->rate} * render_ringout_seconds;
    if (r->options.registers) {
        r->queue = static_cast<renderwrite_t*>(smalloc(cx, render_queue_size * sizeof(renderwrite_t)));
        if (!r->queue) return TONEXLAT_OUT_OF_MEMORY;
        opl_start(&r->driver, &r->bank, &r->options.driver, tolog, r);
    } else {
        r->chip = chip_open(cx, r->rate);
        if (!r->chip) return cx->outofmemory ? TONEXLAT_OUT_OF_MEMORY : TONEXLAT_NOT_AVAILABLE;
        opl_start(&r->driver, &r->bank, &r->options.driver, tochip, r);
    }
    startpass(r);
    return TONEXLAT_OK;
}

tonexlat_status render_open(callctx_t* cx, const u8* song, std::size_t songlen, const u8* bank,
                            std::size_t banklen, const renderoptions_t* options, tonexlat_renderer** renderer) {
    *renderer = nullptr;
    if (!checkoptions(cx, options)) return TONEXLAT_INVALID_ARGUMENT;
    if (!options->registers && !chip_available()) {
        chip_open(cx, options->rate);  // says why
        return TONEXLAT_NOT_AVAILABLE;
    }
    auto* r = static_cast<tonexlat_renderer*>(scalloc(cx, sizeof(tonexlat_renderer)));
    if (!r) return TONEXLAT_OUT_OF_MEMORY;
    r->options = *options;
    tonexlat_status status = TONEXLAT_NOT_BANK;
    if (genmidi_read(cx, bank, banklen, &r->bank)) status = takescore(cx, song, songlen, r);
    if (status == TONEXLAT_OK) status = readscore(cx, r);
    if (status == TONEXLAT_OK) status = startsong(cx, r);
    if (status != TONEXLAT_OK) {
        render_close(r);
        return status;
    }
    *renderer = r;
    return TONEXLAT_OK;
}

void render_close(tonexlat_renderer* r) {
    if (!r) return;
    chip_close(r->chip);
    std::free(r->queue);
    std::free(r->mus);
    std::free(r);
}

u64 render_length(const tonexlat_renderer* r) { return r->endframe; }

/* ---- playing ---- */

// Plays the next event: at a score end the song ends, or starts its next
// pass there.
static void playnext(tonexlat_renderer* r) {
    r->eventframe = nextframe(r);
    if (r->next.type != musread_scoreend) {
        opl_event(&r->driver, &r->next);
        readnext(r);
        return;
    }
    if (++r->passes == r->options.loops) {
        r->ended = true;
        return;
    }
    r->passtick += r->next.tick;
    opl_restart(&r->driver);
    startpass(r);
}

static void playdue(tonexlat_renderer* r) {
    while (!r->ended && nextframe(r) <= r->frame) playnext(r);
}

// Counts the silence in `n` frames just made; after the last score end,
// gives how many of them to keep, which is fewer once the ring-out is over.
static bool silent(s16 sample) { return sample >= -render_silence_level && sample <= render_silence_level; }

static std::size_t ringout(tonexlat_renderer* r, const s16* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        if (silent(samples[2 * i]) && silent(samples[2 * i + 1]))
            r->silentrun++;
        else
            r->silentrun = 0;
        if (r->ended && r->silentrun >= r->silence) {
            r->done = true;
            return i + 1;
        }
    }
    return n;
}

std::size_t render_frames(tonexlat_renderer* r, s16* samples, std::size_t frames) {
    std::size_t given = 0;
    while (given < frames && !r->done) {
        playdue(r);
        if (r->ended && (r->silentrun >= r->silence || r->frame >= r->lastframe)) {
            r->done = true;
            break;
        }
        const u64 until = r->ended ? r->lastframe : nextframe(r);
        const u64 room = frames - given;
        const std::size_t n = static_cast<std::size_t>(until - r->frame < room ? until - r->frame : room);
        s16* at = samples + 2 * given;
        chip_generate(r->chip, at, n);
        const std::size_t kept = ringout(r, at, n);
        r->frame += kept;
        given += kept;
    }
    return given;
}

std::size_t render_registers(tonexlat_renderer* r, renderwrite_t* writes, std::size_t count) {
    std::size_t given = 0;
    while (given < count) {
        if (r->given < r->queued) {
            const std::size_t n = r->queued - r->given < count - given ? r->queued - r->given : count - given;
            std::memcpy(writes + given, r->queue + r->given, n * sizeof(renderwrite_t));
            r->given += n;
            given += n;
            continue;
        }
        if (r->ended) break;
        r->queued = r->given = 0;
        playnext(r);
    }
    return given;
}
