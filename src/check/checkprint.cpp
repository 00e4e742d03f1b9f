#include "check/checkprint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/escape.h"
#include "base/ints.h"
#include "base/musformat.h"

// Long enough for a report's line with a file name of a usual length; a
// longer line moves to the heap.
constexpr std::size_t line_size = 4096;
constexpr int channel_count = 16;
constexpr unsigned shown_instruments = 256;
constexpr unsigned long long us_per_ms = 1000;

// A line being put together, given to the output function whole.
struct line_t {
    char small[line_size];
    char* text;  // small, or a block on the heap
    std::size_t cap;
    std::size_t len;
    bool outofmemory;  // a part was lost
    tonexlat_text_fn out;
    void* opaque;
};

// Room for `more` bytes and the line end; false when memory ran out.
static bool reserve(line_t* l, std::size_t more) {
    if (l->len + more + 1 <= l->cap) return true;
    std::size_t cap = l->cap * 2;
    while (cap < l->len + more + 1) cap *= 2;
    char* grown = static_cast<char*>(l->text == l->small ? std::malloc(cap) : std::realloc(l->text, cap));
    if (!grown) {
        l->outofmemory = true;
        return false;
    }
    if (l->text == l->small) std::memcpy(grown, l->small, l->len);
    l->text = grown;
    l->cap = cap;
    return true;
}

static void addbytes(line_t* l, const char* text, std::size_t len) {
    if (!reserve(l, len)) return;
    std::memcpy(l->text + l->len, text, len);
    l->len += len;
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void add(line_t* l, const char* format, ...) {
    char buf[256];  // numbers and the words of the tables
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0)
        addbytes(l, buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

static void addtext(line_t* l, const char* text) { addbytes(l, text, std::strlen(text)); }

static void endline(line_t* l) {
    l->text[l->len++] = '\n';  // reserve always keeps room for it
    l->out(l->opaque, l->text, l->len);
    l->len = 0;
}

static void startline(line_t* l, tonexlat_text_fn out, void* opaque) {
    l->text = l->small;
    l->cap = line_size;
    l->len = 0;
    l->outofmemory = false;
    l->out = out;
    l->opaque = opaque;
}

static bool finish(line_t* l) {
    if (l->text != l->small) std::free(l->text);
    return !l->outofmemory;
}

// MinGW's printf knows no %zu or %llu of its own: both go out through
// unsigned long long, which it prints right with the C99 forms enabled.
static unsigned long long ull(unsigned long long n) { return n; }

// Seconds to the millisecond, rounded.
static void addseconds(line_t* l, unsigned long long us) {
    const unsigned long long ms = (us + us_per_ms / 2) / us_per_ms;
    add(l, "%llu.%03llu", ms / 1000, ms % 1000);
}

/* ---- file names ---- */

static void addpiece(void* opaque, const char* text, std::size_t len) {
    addbytes(static_cast<line_t*>(opaque), text, len);
}

// A file name that can't forge a line or break a reader.
static void addname(line_t* l, const char* s, escapeform_t form) {
    escapebytes(reinterpret_cast<const unsigned char*>(s), std::strlen(s), form, addpiece, l);
}

static void addjsonname(line_t* l, const char* s) {
    addtext(l, "\"");
    addname(l, s, escape_json);
    addtext(l, "\"");
}

/* ---- what each finding says ---- */

struct findingtext_t {
    const char* name;  // for programs
    const char* one;   // for people, after a count of 1
    const char* many;
};

static const findingtext_t risk_texts[] = {
    {"hanging-notes", "note still sounding at the score end (it hangs when the song loops)",
     "notes still sounding at the score end (they hang when the song loops)"},
    {"voices-opl2", "note cut short or never sounding with the 9 voices of the music chip's usual OPL2 mode",
     "notes cut short or never sounding with the 9 voices of the music chip's usual OPL2 mode"},
    {"voices-opl3", "note cut short or never sounding with the 18 voices of the chip's OPL3 mode",
     "notes cut short or never sounding with the 18 voices of the chip's OPL3 mode"},
    // One line a key, worded by addpercussionkey.
    {"percussion-range", "percussion note", "percussion notes"},
    // Counted under percussion-range.
    {"percussion-collision", "", ""},
    {"bank-select", "bank select other than 0 written (players send it as different controllers)",
     "bank selects other than 0 written (players send them as different controllers)"},
    {"pitch-bend-range", "pitch bend away from the centre under a range that MUS loses",
     "pitch bends away from the centre under a range that MUS loses"},
    {"parameters", "setting lost", "settings lost"},
    {"loop-markers", "loop marker lost (controller 111, loop texts)",
     "loop markers lost (controller 111, loop texts)"},
    {"note-aftertouch", "note aftertouch event lost", "note aftertouch events lost"},
    {"channel-aftertouch", "channel aftertouch event lost", "channel aftertouch events lost"},
    {"sysex", "system-exclusive message lost", "system-exclusive messages lost"},
    {"controllers", "event lost", "events lost"},
    {"percussion-kit",
     "program change to a kit other than 0 on the percussion channel (the original engine has one kit)",
     "program changes to kits other than 0 on the percussion channel (the original engine has one kit)"},
    {"first-note-volume", "channel whose first note has no volume byte (players start at 0, 100 or 127)",
     "channels whose first note has no volume byte (players start at 0, 100 or 127)"},
    {"instrument-order", "instrument list entry not above the one before (the list should ascend, each once)",
     "instrument list entries not above the one before (the list should ascend, each once)"},
    {"instrument-range", "instrument list entry outside 0-127 and 135-181",
     "instrument list entries outside 0-127 and 135-181"},
    // Counted only above 15, so never in the singular.
    {"primary-channels", "primary channel in the header",
     "primary channels in the header (a reader refuses more than 15)"},
    {"score-length", "file byte after the score the header declares (readers disagree on what to play)",
     "file bytes after the score the header declares (readers disagree on what to play)"},
    {"after-score-end", "score byte after the score end (players stop at the score end)",
     "score bytes after the score end (players stop at the score end)"},
    // These two have lines of their own (printrisks).
    {"no-notes", "", ""},
    {"silence-before-loop", "", ""},
    {"score-start-padded",
     "byte between the instrument list and the score start (players start at the score start; the format has "
     "the score follow the list)",
     "bytes between the instrument list and the score start (players start at the score start; the format has "
     "the score follow the list)"},
    {"score-start-early",
     "byte of the header or instrument list where the score already runs (the score start is before the list's "
     "end, so that byte is read as an event too)",
     "bytes of the header or instrument list where the score already runs (the score start is before the "
     "list's end, so those bytes are read as events too)"},
    {"score-length-short",
     "score byte past the score length the header declares (a reader that plays the declared length stops "
     "short of the score end)",
     "score bytes past the score length the header declares (a reader that plays the declared length stops "
     "short of the score end)"},
    {"score-past-file",
     "byte of the declared score past the end of the file (a reader that needs the whole declared score "
     "refuses the file)",
     "bytes of the declared score past the end of the file (a reader that needs the whole declared score "
     "refuses the file)"},
};
static_assert(sizeof risk_texts / sizeof risk_texts[0] == TONEXLAT_RISK_SCORE_PAST_FILE + 1);

static const findingtext_t harmless_texts[] = {
    {"meta", "meta event without sound (names, texts, lyrics, markers, signatures, sequencer data)",
     "meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)"},
    {"note-off-velocity", "note-off velocity (MUS releases have none)",
     "note-off velocities (MUS releases have none)"},
    {"tempo", "tempo event (its timing is in the delays)", "tempo events (their timing is in the delays)"},
    {"parameter-select", "parameter number select (controllers 98-101; its data entry is what counts)",
     "parameter number selects (controllers 98-101; their data entries are what counts)"},
    {"default-bend-range", "pitch-bend range setting of 2 semitones (RPN 0), the range players use",
     "pitch-bend range settings of 2 semitones (RPN 0), the range players use"},
    {"unused-bend-range", "pitch-bend range setting (RPN 0) that no bend uses",
     "pitch-bend range settings (RPN 0) that no bend uses"},
    {"centre-tuning", "fine or coarse tuning setting at the centre (RPN 1, RPN 2)",
     "fine or coarse tuning settings at the centre (RPN 1, RPN 2)"},
    {"null-parameter", "data entry with no parameter selected (the null parameter)",
     "data entries with no parameter selected (the null parameter)"},
    {"default-controllers",
     "controller event at its power-on value (bank select 0, effect depths 0, sound controllers 64, pedals off)",
     "controller events at their power-on values (bank select 0, effect depths 0, sound controllers 64, pedals off)"},
    {"reset-sysex",
     "system-exclusive GM, GM2, GS or XG on or reset message (it leaves a player where it starts)",
     "system-exclusive GM, GM2, GS or XG on or reset messages (they leave a player where it starts)"},
    {"zero-aftertouch", "aftertouch event of 0", "aftertouch events of 0"},
};
static_assert(sizeof harmless_texts / sizeof harmless_texts[0] == TONEXLAT_HARMLESS_ZERO_AFTERTOUCH + 1);

static const char* plural(const findingtext_t* t, unsigned long long count) { return count == 1 ? t->one : t->many; }

// The General MIDI names of the controllers MUS can't hold.
static const char* controllername(unsigned long n) {
    static const struct {
        u8 number;
        const char* name;
    } names[] = {
        {0, "bank select MSB"}, {1, "modulation"}, {2, "breath controller"}, {4, "foot controller"},
        {5, "portamento time"}, {7, "volume"}, {8, "balance"}, {10, "pan"}, {11, "expression"},
        {12, "effect control 1"}, {13, "effect control 2"}, {16, "general purpose 1"},
        {17, "general purpose 2"}, {18, "general purpose 3"}, {19, "general purpose 4"},
        {65, "portamento pedal"}, {66, "sostenuto pedal"}, {68, "legato pedal"}, {69, "hold 2 pedal"},
        {70, "sound variation"}, {71, "timbre"}, {72, "release time"}, {73, "attack time"},
        {74, "brightness"}, {75, "decay time"}, {76, "vibrato rate"}, {77, "vibrato depth"},
        {78, "vibrato delay"}, {79, "sound controller 10"}, {80, "general purpose 5"},
        {81, "general purpose 6"}, {82, "general purpose 7"}, {83, "general purpose 8"},
        {84, "portamento control"}, {88, "high-resolution velocity"}, {92, "tremolo depth"},
        {94, "celeste depth"}, {95, "phaser depth"}, {122, "local control"}, {124, "omni off"},
        {125, "omni on"},
    };
    for (const auto& c : names)
        if (c.number == n) return c.name;
    return nullptr;
}

constexpr unsigned long first_lsb_controller = 32;
constexpr unsigned long last_lsb_controller = 63;

// "bank select MSB (controller 0)", "volume LSB (controller 39)", "controller 3".
static void addcontroller(line_t* l, unsigned long n) {
    const bool lsb = n > first_lsb_controller && n <= last_lsb_controller;
    const char* name = controllername(lsb ? n - first_lsb_controller : n);
    if (name)
        add(l, "%s%s (controller %lu)", name, lsb ? " LSB" : "", n);
    else
        add(l, "controller %lu", n);
}

// The General MIDI 2 names of the percussion keys just outside 35-81; the
// original banks have no voice for any key outside that range.
static const char* percussionname(unsigned long key) {
    static const char* const below[] = {"high Q",       "slap",          "scratch push",   "scratch pull",
                                        "sticks",       "square click",  "metronome click", "metronome bell"};
    static const char* const above[] = {"shaker", "jingle bell", "bell tree", "castanets", "mute surdo", "open surdo"};
    constexpr unsigned long first_below = 27, first_above = 82;
    if (key >= first_below && key < first_below + sizeof below / sizeof below[0]) return below[key - first_below];
    if (key >= first_above && key < first_above + sizeof above / sizeof above[0]) return above[key - first_above];
    return nullptr;
}

// Below this key, key + 100 in the instrument list is a melodic instrument.
constexpr unsigned long percussion_collision_below = 128 - mus_percussion_instrument_base;

// "2 percussion notes of key 82 (shaker) outside keys 35-81 (...)".
static void addpercussionkey(line_t* l, const tonexlat_check_finding* f) {
    add(l, "%s of key %lu", plural(&risk_texts[f->kind], f->count), f->number);
    if (const char* name = percussionname(f->number)) add(l, " (%s)", name);
    addtext(l, " outside keys 35-81 (no voice in the original banks");
    if (f->number < percussion_collision_below)
        add(l, "; as key + 100 in the instrument list it reads as melodic instrument %lu",
            f->number + mus_percussion_instrument_base);
    addtext(l, ")");
}

static const char* parametername(unsigned long number) {
    static const char* const registered[] = {"pitch-bend range", "fine tuning", "coarse tuning",
                                             "tuning program", "tuning bank", "modulation depth range"};
    if (number < sizeof registered / sizeof registered[0]) return registered[number];
    return nullptr;
}

// "fine tuning (RPN 1)", "RPN 61/0", "NRPN 1/8".
static void addparameter(line_t* l, unsigned long number, bool json) {
    if (number == TONEXLAT_CHECK_OTHER) {
        addtext(l, json ? "other" : "other parameter");
        return;
    }
    const bool nrpn = number & TONEXLAT_CHECK_NRPN;
    const unsigned long msb = (number >> 7) & 0x7F, lsb = number & 0x7F;
    const char* name = nrpn ? nullptr : parametername(number);
    if (name && !json) add(l, "%s (", name);
    if (msb == 0 && !nrpn)
        add(l, "RPN %lu", lsb);
    else
        add(l, "%s %lu/%lu", nrpn ? "NRPN" : "RPN", msb, lsb);
    if (name && !json) addtext(l, ")");
}

static const char* manufacturername(unsigned long id) {
    static const struct {
        unsigned long id;
        const char* name;
    } names[] = {
        {0x01, "Sequential"}, {0x40, "Kawai"}, {0x41, "Roland"}, {0x42, "Korg"}, {0x43, "Yamaha"},
        {0x44, "Casio"}, {0x47, "Akai"}, {0x7D, "non-commercial"}, {0x7E, "universal non-real-time"},
        {0x7F, "universal real-time"},
    };
    for (const auto& m : names)
        if (m.id == id) return m.name;
    return nullptr;
}

// "41h" or "00h 20h 29h".
static void addmanufacturerid(line_t* l, unsigned long id) {
    if (id > 0x7F)
        add(l, "00h %02lXh %02lXh", id >> 8, id & 0xFF);
    else
        add(l, "%02lXh", id);
}

static void addrange(line_t* l, unsigned cents) {
    const unsigned semitones = cents / 100, rest = cents % 100;
    if (rest == 0)
        add(l, "%u %s", semitones, semitones == 1 ? "semitone" : "semitones");
    else if (semitones == 0)
        add(l, "%u cents", rest);
    else
        add(l, "%u %s %u cents", semitones, semitones == 1 ? "semitone" : "semitones", rest);
}

/* ---- for people ---- */

static const char* verdicttext(const tonexlat_check_result* r) {
    const bool midi = r->file == TONEXLAT_CHECK_MIDI;
    switch (r->verdict) {
    case TONEXLAT_CHECK_OK: return midi ? "converts" : "reads";
    case TONEXLAT_CHECK_RISKS: return midi ? "converts with risks" : "reads with risks";
    case TONEXLAT_CHECK_FAILED: return midi ? "can't be converted" : "can't be read";
    }
    return "";
}

static void addchannels(line_t* l, const tonexlat_check_result* r, unsigned channels) {
    if (channels == 0) return;
    const bool midi = r->file == TONEXLAT_CHECK_MIDI;
    const bool one = (channels & (channels - 1)) == 0;
    add(l, ", %s %s", midi ? "MIDI" : "MUS", one ? "channel" : "channels");
    for (int ch = 0; ch < channel_count; ch++)
        if (channels & (1u << ch)) add(l, " %d", midi ? ch + 1 : ch);
}

static void printfigures(line_t* l, const tonexlat_check_result* r) {
    add(l, "  score %lu of %lu bytes (%.1f%%), file %llu bytes, ", r->score_bytes,
        static_cast<unsigned long>(mus_score_max_len), 100.0 * static_cast<double>(r->score_bytes) / mus_score_max_len,
        ull(r->file_bytes));
    addseconds(l, r->duration_us);
    addtext(l, " s");
    endline(l);
    addtext(l, "  MUS channels");
    if (r->mus_channels == 0) addtext(l, " none");
    for (int ch = 0; ch < channel_count; ch++)
        if (r->mus_channels & (1u << ch)) add(l, " %d", ch);
    endline(l);
    addtext(l, "  instruments");
    if (r->instrument_count == 0) addtext(l, " none");
    const std::size_t shown = r->instrument_count < shown_instruments ? r->instrument_count : shown_instruments;
    for (std::size_t i = 0; i < shown; i++) add(l, " %u", r->instruments[i]);
    if (shown < r->instrument_count) add(l, " ... (%llu in all)", ull(r->instrument_count));
    endline(l);
}

static const char* const driver_names[TONEXLAT_RENDER_DRIVERS] = {"late", "second", "first"};

// Each driver version's voices (or the judged one's alone): "(late driver:
// 3 cut short, 1 never sounding; second: ...; ...)".
static void addvoices(line_t* l, const tonexlat_check_result* r, const tonexlat_check_finding* f) {
    addtext(l, " (");
    bool first = true;
    for (int v = 0; v < TONEXLAT_RENDER_DRIVERS; v++) {
        if (!r->voices_all_drivers && v != r->voices_driver) continue;
        add(l, "%s%s%s: %llu cut short, %llu never sounding", first ? "" : "; ", driver_names[v],
            first ? " driver" : "", ull(f->voices_cut[v]), ull(f->voices_unvoiced[v]));
        if (f->voices_lists_lost[v]) addtext(l, ", its voice lists lost");
        first = false;
    }
    addtext(l, ")");
}

static void addriskwords(line_t* l, const tonexlat_check_result* r, const tonexlat_check_finding* f) {
    const findingtext_t* t = &risk_texts[f->kind];
    switch (f->kind) {
    case TONEXLAT_RISK_CONTROLLERS:
        addcontroller(l, f->number);
        add(l, " %s", plural(t, f->count));
        return;
    case TONEXLAT_RISK_PARAMETERS:
        addparameter(l, f->number, false);
        add(l, " %s", plural(t, f->count));
        return;
    case TONEXLAT_RISK_PERCUSSION_RANGE: addpercussionkey(l, f); return;
    case TONEXLAT_RISK_SYSEX:
        addtext(l, plural(t, f->count));
        if (f->number == TONEXLAT_CHECK_SYSEX_PACKET) {
            addtext(l, " (F7 packets: continuations or other bytes");
        } else if (f->number == TONEXLAT_CHECK_OTHER) {
            addtext(l, " (other manufacturers");
        } else {
            addtext(l, " (manufacturer ");
            addmanufacturerid(l, f->number);
            if (const char* name = manufacturername(f->number)) add(l, ", %s", name);
        }
        if (f->shortest_bytes == f->longest_bytes)
            add(l, "; %lu bytes)", f->longest_bytes);
        else
            add(l, "; %lu to %lu bytes)", f->shortest_bytes, f->longest_bytes);
        return;
    case TONEXLAT_RISK_PITCH_BEND_RANGE:
        addtext(l, plural(t, f->count));
        addtext(l, " (RPN 0 set to ");
        for (unsigned i = 0; i < f->range_count && i < TONEXLAT_CHECK_RANGES; i++) {
            if (i > 0) addtext(l, ", ");
            addrange(l, f->ranges_cents[i]);
        }
        if (f->range_count > TONEXLAT_CHECK_RANGES) addtext(l, ", ...");
        addtext(l, "; players bend 2 semitones)");
        return;
    case TONEXLAT_RISK_VOICES_OPL2:
    case TONEXLAT_RISK_VOICES_OPL3:
        addtext(l, plural(t, f->count));
        addvoices(l, r, f);
        return;
    default: addtext(l, plural(t, f->count)); return;
    }
}

static void printrisks(line_t* l, const tonexlat_check_result* r) {
    for (std::size_t i = 0; i < r->risk_count; i++) {
        const tonexlat_check_finding* f = &r->risks[i];
        if (f->kind == TONEXLAT_RISK_NO_NOTES) {
            addtext(l, "  risk: no notes (the score sounds none, so the song is silence)");
            endline(l);
            continue;
        }
        if (f->kind == TONEXLAT_RISK_SILENCE_BEFORE_LOOP) {
            addtext(l, "  risk: ");
            addseconds(l, r->silence_before_loop_us);
            addtext(l, " s of silence from the last note's end to the score end (heard each time the song "
                       "loops), from ");
            addseconds(l, f->first_us);
            addtext(l, " s");
            endline(l);
            continue;
        }
        add(l, "  risk: %llu ", ull(f->count));
        addriskwords(l, r, f);
        if (f->timed) {
            addtext(l, ", first at ");
            addseconds(l, f->first_us);
            addtext(l, " s");
        }
        addchannels(l, r, f->channels);
        endline(l);
    }
}

static void printharmless(line_t* l, const tonexlat_check_result* r) {
    for (std::size_t i = 0; i < r->harmless_count; i++) {
        const tonexlat_check_finding* f = &r->harmless[i];
        add(l, "  dropped, harmless: %llu %s", ull(f->count), plural(&harmless_texts[f->kind], f->count));
        endline(l);
    }
}

static void printsilentstart(line_t* l, const tonexlat_check_result* r) {
    addtext(l, "  silent start: the song starts with ");
    addseconds(l, r->silence_us);
    add(l, " s of silence before its first MUS event, %s; kept with a silent release", r->silence_ends_with);
    endline(l);
}

static void printtoobig(line_t* l, const tonexlat_check_result* r) {
    const unsigned long long limit = mus_score_max_len;
    addtext(l, "  too big: ");
    if (r->needed_score_bytes != 0)
        add(l, "the whole score needs %llu bytes, %llu more than %llu; it", ull(r->needed_score_bytes),
            ull(r->needed_score_bytes - limit), limit);
    else
        addtext(l, "the score");
    add(l, " passes %llu bytes at ", limit);
    addseconds(l, r->limit_passed_us);
    addtext(l, " s");
    endline(l);
}

bool print_check_text(const char* name, const tonexlat_check_result* r, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addname(&l, name, escape_text);
    add(&l, ": %s file, %s", r->file == TONEXLAT_CHECK_MIDI ? "MIDI" : "MUS", verdicttext(r));
    if (r->verdict == TONEXLAT_CHECK_FAILED) add(&l, ": %s", r->reason);
    endline(&l);
    if (r->silent_start) printsilentstart(&l, r);
    if (r->too_big) printtoobig(&l, r);
    if (r->warnings[0]) {
        add(&l, "  warning: %s", r->warnings);
        endline(&l);
    }
    if (r->verdict != TONEXLAT_CHECK_FAILED) {
        printfigures(&l, r);
        printrisks(&l, r);
        printharmless(&l, r);
    }
    return finish(&l);
}

bool print_unreadable_text(const char* name, const char* reason, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addname(&l, name, escape_text);
    addtext(&l, ": can't be read: ");
    addtext(&l, reason);
    endline(&l);
    return finish(&l);
}

/* ---- for programs ---- */

// A text of the library's own, plain ASCII without quotes or backslashes.
static void addjsonword(line_t* l, const char* key, const char* word) {
    add(l, ",\"%s\":", key);
    if (word) {
        addtext(l, "\"");
        addtext(l, word);
        addtext(l, "\"");
    } else {
        addtext(l, "null");
    }
}

static void addjsonchannels(line_t* l, unsigned channels, bool midi) {
    addtext(l, "[");
    const char* sep = "";
    for (int ch = 0; ch < channel_count; ch++)
        if (channels & (1u << ch)) {
            add(l, "%s%d", sep, midi ? ch + 1 : ch);
            sep = ",";
        }
    addtext(l, "]");
}

// "count", "first_seconds" and "channels" of a finding, or of a kind's sum.
static void addjsoncount(line_t* l, unsigned long long count, bool timed, unsigned long long first_us,
                         unsigned channels, bool midi) {
    add(l, "\"count\":%llu,\"first_seconds\":", count);
    if (timed)
        addseconds(l, first_us);
    else
        addtext(l, "null");
    addtext(l, ",\"channels\":");
    addjsonchannels(l, channels, midi);
}

// The entries of a numbered kind: controllers, parameters or senders.
static void addjsonentry(line_t* l, const tonexlat_check_finding* f, bool midi) {
    addtext(l, "{");
    switch (f->kind) {
    case TONEXLAT_RISK_CONTROLLERS: {
        const bool lsb = f->number > first_lsb_controller && f->number <= last_lsb_controller;
        const char* name = controllername(lsb ? f->number - first_lsb_controller : f->number);
        add(l, "\"controller\":%lu,\"name\":", f->number);
        if (name)
            add(l, "\"%s%s\"", name, lsb ? " LSB" : "");
        else
            addtext(l, "null");
        break;
    }
    case TONEXLAT_RISK_PERCUSSION_RANGE:
        add(l, "\"key\":%lu", f->number);
        addjsonword(l, "name", percussionname(f->number));
        break;
    case TONEXLAT_RISK_PARAMETERS: {
        addtext(l, "\"parameter\":\"");
        addparameter(l, f->number, true);
        addtext(l, "\"");
        addjsonword(l, "name", f->number & TONEXLAT_CHECK_NRPN ? nullptr : parametername(f->number));
        break;
    }
    case TONEXLAT_RISK_SYSEX:
        addtext(l, "\"manufacturer\":");
        if (f->number == TONEXLAT_CHECK_SYSEX_PACKET || f->number == TONEXLAT_CHECK_OTHER) {
            addtext(l, "null");
            addjsonword(l, "name", f->number == TONEXLAT_CHECK_OTHER ? "other manufacturers" : "F7 packets");
        } else {
            addtext(l, "\"");
            addmanufacturerid(l, f->number);
            addtext(l, "\"");
            addjsonword(l, "name", manufacturername(f->number));
        }
        add(l, ",\"shortest_bytes\":%lu,\"longest_bytes\":%lu", f->shortest_bytes, f->longest_bytes);
        break;
    default: break;
    }
    addtext(l, ",");
    addjsoncount(l, f->count, true, f->first_us, f->channels, midi);
    addtext(l, "}");
}

static bool isnumbered(int kind) {
    return kind == TONEXLAT_RISK_CONTROLLERS || kind == TONEXLAT_RISK_PARAMETERS || kind == TONEXLAT_RISK_SYSEX ||
           kind == TONEXLAT_RISK_PERCUSSION_RANGE;
}

static const char* entrieskey(int kind) {
    switch (kind) {
    case TONEXLAT_RISK_CONTROLLERS: return "controllers";
    case TONEXLAT_RISK_PARAMETERS: return "parameters";
    case TONEXLAT_RISK_PERCUSSION_RANGE: return "keys";
    default: return "messages";
    }
}

// One object for each kind of risk; a numbered kind sums its findings, which
// it lists.
static std::size_t addjsonrisk(line_t* l, const tonexlat_check_result* r, std::size_t i) {
    const bool midi = r->file == TONEXLAT_CHECK_MIDI;
    const tonexlat_check_finding* f = &r->risks[i];
    std::size_t end = i + 1;
    unsigned long long count = f->count, first = f->first_us;
    unsigned channels = f->channels;
    if (isnumbered(f->kind))
        for (; end < r->risk_count && r->risks[end].kind == f->kind; end++) {
            count += r->risks[end].count;
            if (r->risks[end].first_us < first) first = r->risks[end].first_us;
            channels |= r->risks[end].channels;
        }
    add(l, "{\"risk\":\"%s\",", risk_texts[f->kind].name);
    addjsoncount(l, count, f->timed, first, channels, midi);
    if (f->kind == TONEXLAT_RISK_VOICES_OPL2 || f->kind == TONEXLAT_RISK_VOICES_OPL3) {
        add(l, ",\"driver\":\"%s\",\"drivers\":{", driver_names[r->voices_driver]);
        bool first = true;
        for (int v = 0; v < TONEXLAT_RENDER_DRIVERS; v++) {
            if (!r->voices_all_drivers && v != r->voices_driver) continue;
            add(l, "%s\"%s\":{\"cut\":%llu,\"unvoiced\":%llu,\"lists_lost\":%s}", first ? "" : ",",
                driver_names[v], ull(f->voices_cut[v]), ull(f->voices_unvoiced[v]),
                f->voices_lists_lost[v] ? "true" : "false");
            first = false;
        }
        addtext(l, "}");
    }
    if (f->kind == TONEXLAT_RISK_SILENCE_BEFORE_LOOP) {
        addtext(l, ",\"silence_seconds\":");
        addseconds(l, r->silence_before_loop_us);
    }
    if (f->kind == TONEXLAT_RISK_PITCH_BEND_RANGE) {
        addtext(l, ",\"ranges_cents\":[");
        for (unsigned k = 0; k < f->range_count && k < TONEXLAT_CHECK_RANGES; k++)
            add(l, "%s%u", k ? "," : "", f->ranges_cents[k]);
        addtext(l, "]");
    }
    if (isnumbered(f->kind)) {
        add(l, ",\"%s\":[", entrieskey(f->kind));
        for (std::size_t k = i; k < end; k++) {
            if (k > i) addtext(l, ",");
            addjsonentry(l, &r->risks[k], midi);
        }
        addtext(l, "]");
    }
    addtext(l, "}");
    return end;
}

static void addjsonfindings(line_t* l, const tonexlat_check_result* r) {
    const bool midi = r->file == TONEXLAT_CHECK_MIDI;
    addtext(l, ",\"risks\":[");
    for (std::size_t i = 0; i < r->risk_count;) {
        if (i > 0) addtext(l, ",");
        i = addjsonrisk(l, r, i);
    }
    addtext(l, "],\"dropped\":[");
    for (std::size_t i = 0; i < r->harmless_count; i++) {
        const tonexlat_check_finding* f = &r->harmless[i];
        add(l, "%s{\"kind\":\"%s\",", i ? "," : "", harmless_texts[f->kind].name);
        addjsoncount(l, f->count, true, f->first_us, f->channels, midi);
        addtext(l, "}");
    }
    addtext(l, "]");
}

// The figures of a file that converts or reads; null for one that doesn't.
static void addjsonfigures(line_t* l, const tonexlat_check_result* r) {
    if (!r || r->verdict == TONEXLAT_CHECK_FAILED) {
        addtext(l, ",\"score_bytes\":null,\"score_percent\":null,\"duration_seconds\":null"
                   ",\"channels\":null,\"instrument_count\":null,\"instruments\":null"
                   ",\"risks\":null,\"dropped\":null");
        return;
    }
    add(l, ",\"score_bytes\":%lu,\"score_percent\":%.1f,\"duration_seconds\":", r->score_bytes,
        100.0 * static_cast<double>(r->score_bytes) / mus_score_max_len);
    addseconds(l, r->duration_us);
    addtext(l, ",\"channels\":");
    addjsonchannels(l, r->mus_channels, false);
    add(l, ",\"instrument_count\":%llu,\"instruments\":[", ull(r->instrument_count));
    for (std::size_t i = 0; i < r->instrument_count && i < shown_instruments; i++)
        add(l, "%s%u", i ? "," : "", r->instruments[i]);
    addtext(l, "]");
    addjsonfindings(l, r);
}

static void addjsonreason(line_t* l, const char* reason) {
    addtext(l, ",\"reason\":");
    if (reason)
        addjsonname(l, reason);
    else
        addtext(l, "null");
}

bool print_check_json(const char* name, const tonexlat_check_result* r, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, "{\"file\":");
    addjsonname(&l, name);
    static const char* const verdicts[] = {"ok", "risks", "failed"};
    add(&l, ",\"kind\":\"%s\",\"verdict\":\"%s\"", r->file == TONEXLAT_CHECK_MIDI ? "midi" : "mus",
        verdicts[r->verdict]);
    addjsonreason(&l, r->verdict == TONEXLAT_CHECK_FAILED ? r->reason : nullptr);
    addtext(&l, ",\"warnings\":");
    if (r->warnings[0])
        addjsonname(&l, r->warnings);
    else
        addtext(&l, "null");
    add(&l, ",\"file_bytes\":%llu,\"score_limit\":%lu", ull(r->file_bytes),
        static_cast<unsigned long>(mus_score_max_len));
    addtext(&l, ",\"late_start\":");
    if (r->silent_start) {
        addtext(&l, "{\"silence_seconds\":");
        addseconds(&l, r->silence_us);
        add(&l, ",\"kept\":true,\"first_mus_event\":\"%s\"}", r->silence_ends_with);
    } else {
        addtext(&l, "null");
    }
    addtext(&l, ",\"too_big\":");
    if (r->too_big) {
        addtext(&l, "{\"score_bytes_needed\":");
        if (r->needed_score_bytes)
            add(&l, "%llu", ull(r->needed_score_bytes));
        else
            addtext(&l, "null");
        addtext(&l, ",\"limit_passed_seconds\":");
        addseconds(&l, r->limit_passed_us);
        addtext(&l, "}");
    } else {
        addtext(&l, "null");
    }
    addjsonfigures(&l, r);
    addtext(&l, "}");
    endline(&l);
    return finish(&l);
}

bool print_unreadable_json(const char* name, const char* reason, tonexlat_text_fn out, void* opaque) {
    line_t l;
    startline(&l, out, opaque);
    addtext(&l, "{\"file\":");
    addjsonname(&l, name);
    addtext(&l, ",\"kind\":null,\"verdict\":\"unreadable\"");
    addjsonreason(&l, reason);
    add(&l, ",\"warnings\":null,\"file_bytes\":null,\"score_limit\":%lu,\"late_start\":null,\"too_big\":null",
        static_cast<unsigned long>(mus_score_max_len));
    addjsonfigures(&l, nullptr);
    addtext(&l, "}");
    endline(&l);
    return finish(&l);
}
