#include "musin/musread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/callctx.h"

constexpr u8 varlen_digit = 0x7F;
constexpr int varlen_digitbits = 7;

// Sizes go to the formats as unsigned long long: MinGW's printf knows no %zu.
static unsigned long long num(std::size_t n) { return n; }

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void fail(musreader_t* r, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->error, sizeof r->error, format, ap);
    va_end(ap);
    r->state = musread_failed;
}

// The one bounds check of every byte read from the file.
static bool readbyte(musreader_t* r, u8* b) {
    if (r->pos >= r->limit) return false;
    *b = r->data[r->pos++];
    return true;
}

static bool readshort(musreader_t* r, u16* val) {
    u8 lo, hi;
    if (!readbyte(r, &lo) || !readbyte(r, &hi)) return false;
    *val = static_cast<u16>(lo | hi << 8);
    return true;
}

static bool readheader(musreader_t* r) {
    for (u8 want : mus_magic) {
        u8 b;
        if (!readbyte(r, &b)) return false;
        if (b != want) {
            fail(r, "musread: wrong magic at offset 0, not \"MUS\" 0x1A");
            return false;
        }
    }
    musread_header_t* h = &r->header;
    if (!readshort(r, &h->scorelen) || !readshort(r, &h->scorestart) ||
        !readshort(r, &h->primarychannels) || !readshort(r, &h->secondarychannels) ||
        !readshort(r, &h->instrumentcount) || !readshort(r, &h->reserved))
        return false;
    r->hasheader = true;
    return true;
}

// The header, checked for its magic; sets what the header alone tells.
static int openheader(musreader_t* r, const u8* data, std::size_t len) {
    *r = musreader_t{};
    r->data = data;
    r->len = len;
    r->limit = len;
    r->state = musread_reading;
    if (!readheader(r)) {
        if (r->state != musread_failed)
            fail(r, "musread: file ends at offset %llu, inside the %llu-byte header", num(len),
                 num(mus_header_size));
        return 0;
    }
    r->listend = mus_header_size + 2u * r->header.instrumentcount;
    return 1;
}

static int scorestartinfile(musreader_t* r) {
    if (r->header.scorestart <= r->len) return 1;
    fail(r, "musread: score start %u at offset %llu is past the end of the file at %llu", r->header.scorestart,
         num(mus_off_scorestart), num(r->len));
    return 0;
}

int musread_open(musreader_t* r, const u8* data, std::size_t len) {
    if (!openheader(r, data, len)) return 0;
    const musread_header_t* h = &r->header;
    const std::size_t scoreend = std::size_t{h->scorestart} + h->scorelen;
    if (h->scorestart != r->listend) {
        fail(r, "musread: score start %u at offset %llu disagrees with instrument count %u, whose list ends at %llu",
             h->scorestart, num(mus_off_scorestart), h->instrumentcount, num(r->listend));
        return 0;
    }
    if (!scorestartinfile(r)) return 0;
    if (scoreend > len) {
        fail(r, "musread: score length %u at offset %llu ends the score at %llu, past the end of the file at %llu",
             h->scorelen, num(mus_off_scorelen), num(scoreend), num(len));
        return 0;
    }
    r->pos = h->scorestart;
    r->limit = scoreend;
    r->bytes_after_score = len - scoreend;
    return 1;
}

int musread_open_as_played(musreader_t* r, const u8* data, std::size_t len) {
    if (!openheader(r, data, len) || !scorestartinfile(r)) return 0;
    r->pos = r->header.scorestart;
    return 1;
}

u16 musread_instrument(const musreader_t* r, u16 i) {
    // Checked on its own: a failed open may leave a count that the file does not hold.
    const std::size_t at = mus_header_size + 2u * i;
    if (i >= r->header.instrumentcount || at + 2 > r->len) return 0;
    return static_cast<u16>(r->data[at] | r->data[at + 1] << 8);
}

static int runout(musreader_t* r) {
    fail(r, "musread: score data runs out at offset %llu, before a score end", num(r->limit));
    return -1;
}

static int readdelay(musreader_t* r, musread_event_t* ev) {
    const std::size_t start = r->pos;
    u64 ticks = 0;
    for (int n = 1;; n++) {
        u8 b;
        if (!readbyte(r, &b)) return runout(r);
        ticks = ticks << varlen_digitbits | (b & varlen_digit);
        if (!(b & mus_varlen_more)) break;
        if (n == mus_delay_maxbytes) {
            fail(r, "musread: delay at offset %llu is longer than %d bytes", num(start), mus_delay_maxbytes);
            return -1;
        }
    }
    if (ticks > mus_delay_max) {
        fail(r, "musread: delay at offset %llu is beyond 32 bits", num(start));
        return -1;
    }
    ev->delay = static_cast<u32>(ticks);
    ev->delaybytes = static_cast<u8>(r->pos - start);
    return 1;
}

int musread_next(musreader_t* r, musread_event_t* ev) {
    *ev = musread_event_t{};
    if (r->state == musread_ended) return 0;
    if (r->state == musread_failed) return -1;

    ev->offset = r->pos;
    ev->tick = r->tick;
    u8 descriptor;
    if (!readbyte(r, &descriptor)) return runout(r);
    const u8 type = descriptor >> mus_typeshift & mus_typemask;
    ev->channel = descriptor & mus_channelmask;
    ev->delayflag = (descriptor & mus_delayflag) != 0;

    u8 b;
    switch (type) {
    case musread_release:
        if (!readbyte(r, &b)) return runout(r);
        ev->key = b & mus_keymask;  // players ignore bit 7 here
        break;
    case musread_play:
        if (!readbyte(r, &b)) return runout(r);
        ev->key = b & mus_keymask;
        ev->hasvolume = (b & mus_volumefollows) != 0;
        if (ev->hasvolume && !readbyte(r, &ev->volume)) return runout(r);
        break;
    case musread_pitchwheel:
        if (!readbyte(r, &ev->wheel)) return runout(r);
        break;
    case musread_system:
        if (!readbyte(r, &ev->system)) return runout(r);
        if (ev->system < mus_sys_min || ev->system > mus_sys_max) {
            fail(r, "musread: system event %u at offset %llu is outside %u to %u", ev->system, num(r->pos - 1),
                 mus_sys_min, mus_sys_max);
            return -1;
        }
        break;
    case musread_controller:
        if (!readbyte(r, &ev->controller)) return runout(r);
        if (ev->controller > mus_ctrl_max) {
            fail(r, "musread: controller number %u at offset %llu is above %u", ev->controller, num(r->pos - 1),
                 mus_ctrl_max);
            return -1;
        }
        if (!readbyte(r, &ev->value)) return runout(r);
        break;
    case musread_scoreend:
        // Players stop here, so a delay flag on the score end is never followed.
        ev->type = musread_scoreend;
        r->state = musread_ended;
        r->bytes_after_scoreend = r->limit - r->pos;
        return 1;
    default:
        fail(r, "musread: event type %u at offset %llu", type, num(ev->offset));
        return -1;
    }
    ev->type = static_cast<musread_type_t>(type);
    if (ev->delayflag) {
        if (readdelay(r, ev) < 0) return -1;
        r->tick += ev->delay;
    }
    return 1;
}

/* ---- dump ---- */

// Room for the words of one event.
constexpr std::size_t event_words_size = 128;
constexpr u16 max_program = 127;
constexpr u16 max_percussion_instrument = mus_percussion_instrument_base + max_program;

struct dumpout_t {
    musread_text_fn line;
    void* opaque;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void linef(dumpout_t* out, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    vtextf(out->line, out->opaque, format, ap);
    va_end(ap);
}

static const char* controllername(u8 controller) {
    static const char* const names[mus_ctrl_max + 1] = {
        "instrument", "bank select", "modulation", "volume", "pan",
        "expression", "reverb depth", "chorus depth", "sustain pedal", "soft pedal",
    };
    return names[controller];
}

static const char* systemname(u8 system) {
    static const char* const names[mus_sys_max - mus_sys_min + 1] = {
        "all sounds off", "all notes off", "mono", "poly", "reset all controllers",
    };
    return names[system - mus_sys_min];
}

static void dumpheader(dumpout_t* out, const musread_header_t* h) {
    linef(out, "mus header:\n");
    linef(out, "  score length: %u bytes\n", h->scorelen);
    linef(out, "  score start: offset %u\n", h->scorestart);
    linef(out, "  primary channels: %u\n", h->primarychannels);
    linef(out, "  secondary channels: %u\n", h->secondarychannels);
    linef(out, "  instruments: %u\n", h->instrumentcount);
    linef(out, "  reserved: %u\n", h->reserved);
}

static void dumpinstruments(dumpout_t* out, const musreader_t* r) {
    linef(out, "instruments:\n");
    if (r->header.instrumentcount == 0) linef(out, "  none\n");
    for (u16 i = 0; i < r->header.instrumentcount; i++) {
        const u16 v = musread_instrument(r, i);
        if (v <= max_program)
            linef(out, "  %u\n", v);
        else if (v <= max_percussion_instrument)
            linef(out, "  %u (percussion key %u)\n", v, v - mus_percussion_instrument_base);
        else
            linef(out, "  %u (neither a program nor a percussion key)\n", v);
    }
}

static void dumpevent(dumpout_t* out, const musread_event_t* ev) {
    char what[event_words_size] = "";
    switch (ev->type) {
    case musread_release: std::snprintf(what, sizeof what, "release note key %u", ev->key); break;
    case musread_play:
        if (ev->hasvolume)
            std::snprintf(what, sizeof what, "play note key %u volume %u", ev->key, ev->volume);
        else
            std::snprintf(what, sizeof what, "play note key %u", ev->key);
        break;
    case musread_pitchwheel: std::snprintf(what, sizeof what, "pitch wheel %u", ev->wheel); break;
    case musread_system:
        std::snprintf(what, sizeof what, "system event %u (%s)", ev->system, systemname(ev->system));
        break;
    case musread_controller:
        std::snprintf(what, sizeof what, "change controller %u (%s) value %u", ev->controller,
                      controllername(ev->controller), ev->value);
        break;
    case musread_scoreend: std::snprintf(what, sizeof what, "score end"); break;
    }
    linef(out, "  %10llu %10.3f %7llu %7u  %s\n", static_cast<unsigned long long>(ev->tick),
          static_cast<double>(ev->tick) / mus_ticks_per_second, num(ev->offset), ev->channel, what);
}

// The reader's error as the dump's last line.
static int dumpfault(dumpout_t* out, const musreader_t* r, char* reason) {
    linef(out, "%s\n", r->error);
    if (reason) std::memcpy(reason, r->error, musread_error_size);
    return 0;
}

int dump_mus(const u8* data, std::size_t len, musread_text_fn line, void* opaque, char* reason) {
    dumpout_t out{line, opaque};
    musreader_t r;
    if (!musread_open(&r, data, len)) {
        if (r.hasheader) dumpheader(&out, &r.header);
        return dumpfault(&out, &r, reason);
    }
    dumpheader(&out, &r.header);
    dumpinstruments(&out, &r);
    linef(&out, "events:\n");
    linef(&out, "  %10s %10s %7s %7s  %s\n", "tick", "seconds", "offset", "channel", "event");
    musread_event_t ev;
    int got;
    while ((got = musread_next(&r, &ev)) == 1) dumpevent(&out, &ev);
    if (got < 0) return dumpfault(&out, &r, reason);
    if (r.bytes_after_scoreend)
        linef(&out, "bytes after the score end, inside the score length: %llu\n", num(r.bytes_after_scoreend));
    if (r.bytes_after_score)
        linef(&out, "bytes after the score, beyond its length: %llu\n", num(r.bytes_after_score));
    return 1;
}
