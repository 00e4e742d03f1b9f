#include "checkprint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "musformat.h"
#include "parsemidi.h"

// Long enough for a report's line with a file name of a usual length; a
// longer line moves to the heap.
constexpr std::size_t line_size = 4096;
constexpr int mus_channel_count = 16;

// A line being put together, given to the output function whole.
struct line_t {
    char small[line_size];
    char* text;  // small, or a block on the heap
    std::size_t cap;
    std::size_t len;
    tonexlat_text_fn out;
    void* opaque;
};

// Room for `more` bytes and the line end; false when memory ran out.
static bool reserve(line_t* l, std::size_t more) {
    if (l->len + more + 1 <= l->cap) return true;
    std::size_t cap = l->cap * 2;
    while (cap < l->len + more + 1) cap *= 2;
    char* grown = static_cast<char*>(l->text == l->small ? std::malloc(cap) : std::realloc(l->text, cap));
    if (!grown) return false;
    if (l->text == l->small) std::memcpy(grown, l->small, l->len);
    l->text = grown;
    l->cap = cap;
    return true;
}

// Out of memory, the line is cut short.
static void addbytes(line_t* l, const char* text, std::size_t len) {
    if (!reserve(l, len)) len = l->cap - 1 - l->len;
    std::memcpy(l->text + l->len, text, len);
    l->len += len;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void add(line_t* l, const char* format, ...) {
    char buf[512];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0)
        addbytes(l, buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                  : sizeof buf - 1);
}

static void addtext(line_t* l, const char* text) { addbytes(l, text, std::strlen(text)); }

static void endline(line_t* l) {
    l->text[l->len++] = '\n';
    l->out(l->opaque, l->text, l->len);
    l->len = 0;
}

static void startline(line_t* l, tonexlat_text_fn out, void* opaque) {
    l->text = l->small;
    l->cap = line_size;
    l->len = 0;
    l->out = out;
    l->opaque = opaque;
}

static void finish(line_t* l) {
    if (l->text != l->small) std::free(l->text);
}

static double seconds(u64 tick) { return static_cast<double>(tick) / mus_ticks_per_second; }

// MinGW's printf knows no %zu: sizes go out as unsigned long long.
static unsigned long long ull(u64 n) { return n; }

static const char* verdicttext(const checkreport_t* r) {
    const bool midi = r->kind == check_midi;
    switch (r->verdict) {
    case check_clean: return midi ? "converts" : "reads";
    case check_risky: return midi ? "converts with risks" : "reads with risks";
    case check_failed: return midi ? "can't be converted" : "can't be read";
    }
    return "";
}

static const char* verdictname(check_verdict_t v) {
    switch (v) {
    case check_clean: return "ok";
    case check_risky: return "risks";
    case check_failed: return "failed";
    }
    return "";
}

static const char* metaname(int type) {
    switch (type) {
    case meta_seqnumber: return "sequence number";
    case meta_text: return "text";
    case meta_copyright: return "copyright";
    case meta_seqname: return "sequence name";
    case meta_instrument: return "instrument name";
    case meta_lyric: return "lyric";
    case meta_marker: return "marker";
    case meta_cue: return "cue point";
    case 0x20: return "channel prefix";
    case 0x21: return "port";
    case meta_endoftrack: return "end of track";
    case meta_tempo: return "tempo";
    case meta_smpte: return "SMPTE offset";
    case meta_timesig: return "time signature";
    case meta_keysig: return "key signature";
    case meta_sequencer: return "sequencer-specific";
    default: return nullptr;
    }
}

// The event in a few words, MIDI channels counted from 0 as tonexlat-dump
// shows them.
static void addevent(line_t* l, const check_event_t* e) {
    switch (e->type) {
    case event_noteoff: add(l, "note off (MIDI channel %u, key %u)", e->channel, e->number); return;
    case event_noteon: add(l, "note on (MIDI channel %u, key %u)", e->channel, e->number); return;
    case event_noteaftertouch:
        add(l, "note aftertouch (MIDI channel %u, key %u)", e->channel, e->number);
        return;
    case event_controller: add(l, "controller %u (MIDI channel %u)", e->number, e->channel); return;
    case event_programchange:
        add(l, "program change %u (MIDI channel %u)", e->number, e->channel);
        return;
    case event_channelaftertouch: add(l, "channel aftertouch (MIDI channel %u)", e->channel); return;
    case event_pitchbend: add(l, "pitch bend (MIDI channel %u)", e->channel); return;
    case event_meta: {
        const char* name = metaname(e->number);
        if (name)
            add(l, "meta event %02Xh (%s)", e->number, name);
        else
            add(l, "meta event %02Xh", e->number);
        return;
    }
    case event_sysex:
    case event_sysex_div: addtext(l, "system-exclusive message"); return;
    default: add(l, "event of kind %u", e->type); return;
    }
}

/* ---- for people ---- */

static void printfigures(line_t* l, const checkreport_t* r) {
    add(l, "  score %u of %u bytes (%.1f%%), file %llu bytes, %.3f s", r->scorebytes,
        check_score_limit, 100.0 * r->scorebytes / check_score_limit, ull(r->filebytes),
        seconds(r->durationticks));
    endline(l);
    addtext(l, "  MUS channels");
    if (r->channels == 0) addtext(l, " none");
    for (int ch = 0; ch < mus_channel_count; ch++)
        if (r->channels & (1u << ch)) add(l, " %d", ch);
    endline(l);
    addtext(l, "  instruments");
    if (r->instrumentcount == 0) addtext(l, " none");
    const u32 shown = r->instrumentcount < check_max_instruments ? r->instrumentcount
                                                                 : static_cast<u32>(check_max_instruments);
    for (u32 i = 0; i < shown; i++) add(l, " %u", r->instruments[i]);
    if (shown < r->instrumentcount) add(l, " ... (%u in all)", r->instrumentcount);
    endline(l);
}

static void printrisks(line_t* l, const checkreport_t* r) {
    for (int k = 0; k < risk_kinds; k++) {
        const auto risk = static_cast<check_risk_t>(k);
        const checkcount_t& c = r->risks[k];
        if (c.count == 0) continue;
        if (risk == risk_controllers) {
            // One line for each controller number.
            for (int n = 0; n < check_midi_controllers; n++) {
                const checkcount_t& cc = r->controllers[n];
                if (cc.count == 0) continue;
                add(l, "  risk: %llu controller %d %s lost (MUS has no controller %d), first at %.3f s",
                    ull(cc.count), n, cc.count == 1 ? "event" : "events", n, seconds(cc.firsttick));
                endline(l);
            }
            continue;
        }
        add(l, "  risk: %llu %s", ull(c.count), check_risk_text(risk, c.count));
        if (check_risk_timed(risk)) add(l, ", first at %.3f s", seconds(c.firsttick));
        endline(l);
    }
}

static void printlatestart(line_t* l, const checkreport_t* r) {
    addtext(l, "  late start: the song's first event is ");
    addevent(l, &r->firstevent);
    add(l, " at %.3f s", seconds(r->firstevent.tick));
    if (r->delayedevent.index != r->firstevent.index) {
        addtext(l, "; only events MUS drops come before ");
        addevent(l, &r->delayedevent);
        add(l, " at %.3f s", seconds(r->delayedevent.tick));
    }
    addtext(l, ", and a MUS score can't start with a delay");
    endline(l);
}

static void printdropped(line_t* l, const checkreport_t* r) {
    for (int k = 0; k < dropped_kinds; k++) {
        const checkcount_t& c = r->dropped[k];
        if (c.count == 0) continue;
        add(l, "  dropped, harmless: %llu %s", ull(c.count),
            check_dropped_text(static_cast<check_dropped_t>(k), c.count));
        endline(l);
    }
}

void print_check_text(const char* name, const checkreport_t* r, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, name);
    add(&l, ": %s file, %s", r->kind == check_midi ? "MIDI" : "MUS", verdicttext(r));
    if (r->verdict == check_failed) add(&l, ": %s", r->reason);
    endline(&l);
    if (r->latestart) printlatestart(&l, r);
    if (r->warnings[0]) {
        add(&l, "  warning: %s", r->warnings);
        endline(&l);
    }
    if (r->verdict != check_failed) {
        printfigures(&l, r);
        printrisks(&l, r);
        printdropped(&l, r);
    }
    finish(&l);
}

void print_unreadable_text(const char* name, const char* reason, tonexlat_text_fn out,
                           void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, name);
    addtext(&l, ": can't be read: ");
    addtext(&l, reason);
    endline(&l);
    finish(&l);
}

/* ---- for programs ---- */

// The length of the UTF-8 sequence at p (1-4), or 0 when it is not one:
// overlong forms, surrogates and code points above U+10FFFF are refused,
// as strict decoders refuse them.
static int utf8length(const unsigned char* p) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    int n;
    // C0 and C1 are left out because they could only begin overlong forms, and 80 to BF because
    // they are continuation bytes. All of these end in the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would be a surrogate, U+D800 to U+DFFF.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After F0 a second byte below 90 would be an overlong form, and after F4 one above 8F
        // would pass U+10FFFF.
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The bytes are tested in order and the terminating zero fails each test, so a sequence cut
    // off by the end of the string gives 0 without a read past it.
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD, so that any file name gives valid JSON.
static void addjsonstring(line_t* l, const char* s) {
    addtext(l, "\"");
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', static_cast<char>(c)};
            addbytes(l, esc, 2);
            p++;
        } else if (c < 0x20 || c == 0x7F) {
            add(l, "\\u%04x", c);
            p++;
        } else if (const int n = utf8length(p)) {
            addbytes(l, reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            p += n;
        } else {
            addtext(l, "\\ufffd");
            p++;
        }
    }
    addtext(l, "\"");
}

static void addjsonstringornull(line_t* l, const char* key, const char* s, bool present) {
    add(l, ",\"%s\":", key);
    if (present)
        addjsonstring(l, s);
    else
        addtext(l, "null");
}

static void addjsoncount(line_t* l, const char* key, const char* name, const checkcount_t* c,
                         bool timed) {
    add(l, "{\"%s\":\"%s\",\"count\":%llu,\"first_seconds\":", key, name, ull(c->count));
    if (timed)
        add(l, "%.3f", seconds(c->firsttick));
    else
        addtext(l, "null");
}

static void addjsonevent(line_t* l, const char* key, const check_event_t* e) {
    add(l, "\"%s\":\"", key);
    addevent(l, e);  // plain ASCII without quotes or backslashes
    add(l, "\",\"%s_seconds\":%.3f", key, seconds(e->tick));
}

static void addjsonrisks(line_t* l, const checkreport_t* r) {
    addtext(l, ",\"risks\":[");
    const char* sep = "";
    for (int k = 0; k < risk_kinds; k++) {
        const auto risk = static_cast<check_risk_t>(k);
        if (r->risks[k].count == 0) continue;
        addtext(l, sep);
        addjsoncount(l, "risk", check_risk_name(risk), &r->risks[k], check_risk_timed(risk));
        if (risk == risk_controllers) {
            addtext(l, ",\"controllers\":[");
            const char* csep = "";
            for (int n = 0; n < check_midi_controllers; n++) {
                const checkcount_t& cc = r->controllers[n];
                if (cc.count == 0) continue;
                add(l, "%s{\"controller\":%d,\"count\":%llu,\"first_seconds\":%.3f}", csep, n,
                    ull(cc.count), seconds(cc.firsttick));
                csep = ",";
            }
            addtext(l, "]");
        }
        addtext(l, "}");
        sep = ",";
    }
    addtext(l, "],\"dropped\":[");
    sep = "";
    for (int k = 0; k < dropped_kinds; k++) {
        if (r->dropped[k].count == 0) continue;
        addtext(l, sep);
        addjsoncount(l, "kind", check_dropped_name(static_cast<check_dropped_t>(k)), &r->dropped[k], true);
        addtext(l, "}");
        sep = ",";
    }
    addtext(l, "]");
}

// The figures of a file that converts or reads; null for one that doesn't.
static void addjsonfigures(line_t* l, const checkreport_t* r) {
    if (!r || r->verdict == check_failed) {
        addtext(l, ",\"score_bytes\":null,\"score_percent\":null,\"duration_seconds\":null"
                   ",\"channels\":null,\"instrument_count\":null,\"instruments\":null"
                   ",\"risks\":null,\"dropped\":null");
        return;
    }
    add(l, ",\"score_bytes\":%u,\"score_percent\":%.1f", r->scorebytes,
        100.0 * r->scorebytes / check_score_limit);
    add(l, ",\"duration_seconds\":%.3f,\"channels\":[", seconds(r->durationticks));
    const char* sep = "";
    for (int ch = 0; ch < mus_channel_count; ch++)
        if (r->channels & (1u << ch)) {
            add(l, "%s%d", sep, ch);
            sep = ",";
        }
    add(l, "],\"instrument_count\":%u,\"instruments\":[", r->instrumentcount);
    sep = "";
    for (u32 i = 0; i < r->instrumentcount && i < check_max_instruments; i++) {
        add(l, "%s%u", sep, r->instruments[i]);
        sep = ",";
    }
    addtext(l, "]");
    addjsonrisks(l, r);
}

void print_check_json(const char* name, const checkreport_t* r, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, "{\"file\":");
    addjsonstring(&l, name);
    add(&l, ",\"kind\":\"%s\",\"verdict\":\"%s\"", r->kind == check_midi ? "midi" : "mus",
        verdictname(r->verdict));
    addjsonstringornull(&l, "reason", r->reason, r->verdict == check_failed);
    addjsonstringornull(&l, "warnings", r->warnings, r->warnings[0] != 0);
    add(&l, ",\"file_bytes\":%llu,\"score_limit\":%u", ull(r->filebytes), check_score_limit);
    addtext(&l, ",\"late_start\":");
    if (r->latestart) {
        addtext(&l, "{");
        addjsonevent(&l, "first_event", &r->firstevent);
        addtext(&l, ",");
        addjsonevent(&l, "delayed_event", &r->delayedevent);
        addtext(&l, "}");
    } else {
        addtext(&l, "null");
    }
    addjsonfigures(&l, r);
    addtext(&l, "}");
    endline(&l);
    finish(&l);
}

void print_unreadable_json(const char* name, const char* reason, tonexlat_text_fn out,
                           void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, "{\"file\":");
    addjsonstring(&l, name);
    addtext(&l, ",\"kind\":null,\"verdict\":\"unreadable\",\"reason\":");
    addjsonstring(&l, reason);
    add(&l, ",\"warnings\":null,\"file_bytes\":null,\"score_limit\":%u,\"late_start\":null",
        check_score_limit);
    addjsonfigures(&l, nullptr);
    addtext(&l, "}");
    endline(&l);
    finish(&l);
}
