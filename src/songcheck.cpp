#include "songcheck.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "callctx.h"
#include "convert.h"
#include "musformat.h"
#include "musread.h"
#include "parsemidi.h"
#include "pipeline.h"

constexpr int mus_keys = 128;

// Percussion keys that the original instrument banks give a voice.
constexpr int percussion_lowest = 35;
constexpr int percussion_highest = 81;
// The instrument list holds key + 100 for a percussion key, so a key below
// this gives the number of a melodic instrument.
constexpr int melodic_instruments = 128;
constexpr int percussion_collision_below = melodic_instruments - mus_percussion_instrument_base;
constexpr u16 percussion_list_lowest = percussion_lowest + mus_percussion_instrument_base;
constexpr u16 percussion_list_highest = percussion_highest + mus_percussion_instrument_base;

// MIDI controllers behind a pitch-bend range change: the registered
// parameter number (101, 100) selects RPN 0, data entry (6, 38) sets it
// and increment or decrement (96, 97) steps it; the non-registered
// parameter number (99, 98) selects something else.
constexpr int cc_dataentry = 6;
constexpr int cc_dataentry_lsb = 38;
constexpr int cc_loop = 111;
constexpr int cc_dataincrement = 96;
constexpr int cc_datadecrement = 97;
constexpr int cc_nrpn_lsb = 98;
constexpr int cc_nrpn_msb = 99;
constexpr int cc_rpn_lsb = 100;
constexpr int cc_rpn_msb = 101;
constexpr int rpn_none = 127;
// The range every MUS player bends with: 2 semitones and 0 cents.
constexpr int default_bend_semitones = 2;
constexpr int default_bend_cents = 0;
constexpr int midi_channels = 16;

static const char* const huh_message = "huh? (track must start with 0time event?\n";
static const char* const parse_failure_message = "some failure in parsemidi\n";
static const char* const out_of_memory = "out of memory";

struct risktext_t {
    const char* name;
    const char* one;
    const char* many;
    bool timed;
};

static const risktext_t risk_texts[risk_kinds] = {
    {"hanging-notes", "note still sounding at the score end (it hangs when the song loops)",
     "notes still sounding at the score end (they hang when the song loops)", true},
    {"percussion-range", "percussion note outside keys 35-81 (no voice in the original banks)",
     "percussion notes outside keys 35-81 (no voice in the original banks)", true},
    {"percussion-collision",
     "percussion note below key 28 (key + 100 in the instrument list is a melodic instrument)",
     "percussion notes below key 28 (key + 100 in the instrument list is a melodic instrument)", true},
    {"bank-select", "bank select written (players send it as different controllers)",
     "bank selects written (players send them as different controllers)", true},
    {"pitch-bend-range", "pitch-bend range change (RPN 0) lost: bends keep 2 semitones",
     "pitch-bend range changes (RPN 0) lost: bends keep 2 semitones", true},
    {"loop-markers", "loop marker lost (controller 111, loop texts)",
     "loop markers lost (controller 111, loop texts)", true},
    {"note-aftertouch", "note aftertouch event lost", "note aftertouch events lost", true},
    {"channel-aftertouch", "channel aftertouch event lost", "channel aftertouch events lost", true},
    {"sysex", "system-exclusive message lost", "system-exclusive messages lost", true},
    {"controllers", "controller event lost (MUS has no such controller)",
     "controller events lost (MUS has no such controllers)", true},
    {"percussion-kit",
     "program change to a kit other than 0 on the percussion channel (the original engine has one kit)",
     "program changes to kits other than 0 on the percussion channel (the original engine has one kit)", true},
    {"first-note-volume", "channel whose first note has no volume byte (players start at 0, 100 or 127)",
     "channels whose first note has no volume byte (players start at 0, 100 or 127)", true},
    {"instrument-order", "instrument list entry not above the one before (the list should ascend, each once)",
     "instrument list entries not above the one before (the list should ascend, each once)", false},
    {"instrument-range", "instrument list entry outside 0-127 and 135-181",
     "instrument list entries outside 0-127 and 135-181", false},
    // Counted only above 15, so never in the singular.
    {"primary-channels", "primary channel in the header",
     "primary channels in the header (a reader refuses more than 15)", false},
    {"score-length", "file byte after the score the header declares (readers disagree on what to play)",
     "file bytes after the score the header declares (readers disagree on what to play)", false},
    {"after-score-end", "score byte after the score end (players stop at the score end)",
     "score bytes after the score end (players stop at the score end)", false},
};

static const risktext_t dropped_texts[dropped_kinds] = {
    {"meta", "meta event without sound (names, texts, lyrics, markers, signatures, sequencer data)",
     "meta events without sound (names, texts, lyrics, markers, signatures, sequencer data)", true},
    {"note-off-velocity", "note-off velocity (MUS releases have none)",
     "note-off velocities (MUS releases have none)", true},
    {"tempo", "tempo event (its timing is in the delays)",
     "tempo events (their timing is in the delays)", true},
    {"parameter-select", "parameter number select (controllers 98-101; its data entry is what counts)",
     "parameter number selects (controllers 98-101; their data entries are what counts)", true},
    {"default-bend-range", "pitch-bend range setting of 2 semitones (RPN 0), the range players use",
     "pitch-bend range settings of 2 semitones (RPN 0), the range players use", true},
};

const char* check_risk_text(check_risk_t risk, u64 count) {
    return count == 1 ? risk_texts[risk].one : risk_texts[risk].many;
}
const char* check_risk_name(check_risk_t risk) { return risk_texts[risk].name; }
bool check_risk_timed(check_risk_t risk) { return risk_texts[risk].timed; }
const char* check_dropped_text(check_dropped_t kind, u64 count) {
    return count == 1 ? dropped_texts[kind].one : dropped_texts[kind].many;
}
const char* check_dropped_name(check_dropped_t kind) { return dropped_texts[kind].name; }

static void count(checkcount_t* c, u64 tick) {
    if (c->count++ == 0) c->firsttick = tick;
}

static void settext(char* dst, const char* text, std::size_t len) {
    if (len >= check_text_size) len = check_text_size - 1;
    std::memcpy(dst, text, len);
    dst[len] = 0;
}

/* ---- the MUS file ---- */

static void checkinstruments(const musreader_t* mr, checkreport_t* r) {
    const u16 n = mr->header.instrumentcount;
    r->instrumentcount = n;
    for (u16 i = 0; i < n; i++) {
        const u16 instrument = musread_instrument(mr, i);
        if (i < check_max_instruments) r->instruments[i] = instrument;
        if (i > 0 && instrument <= musread_instrument(mr, static_cast<u16>(i - 1)))
            count(&r->risks[risk_instrument_order], 0);
        // A converted song's list is out of range only through percussion
        // keys outside 35-81, already counted where they are played.
        if (r->kind == check_mus && instrument >= melodic_instruments &&
            (instrument < percussion_list_lowest || instrument > percussion_list_highest))
            count(&r->risks[risk_instrument_range], 0);
    }
}

struct musstate_t {
    u64 started[mus_channels][mus_keys];  // tick + 1 of a sounding note, 0 when silent
    bool noted[mus_channels];             // the channel has had a note
};

static void checkplay(const musread_event_t* ev, musstate_t* st, checkreport_t* r) {
    if (!st->noted[ev->channel] && !ev->hasvolume) count(&r->risks[risk_first_note_volume], ev->tick);
    st->noted[ev->channel] = true;
    if (!st->started[ev->channel][ev->key]) st->started[ev->channel][ev->key] = ev->tick + 1;
    if (ev->channel != mus_percussion) return;
    if (ev->key < percussion_lowest || ev->key > percussion_highest)
        count(&r->risks[risk_percussion_range], ev->tick);
    if (ev->key < percussion_collision_below) count(&r->risks[risk_percussion_collision], ev->tick);
}

static void checkcontroller(const musread_event_t* ev, checkreport_t* r) {
    if (ev->controller == mus_ctrl_bankselect) count(&r->risks[risk_bank_select], ev->tick);
    if (ev->controller == mus_ctrl_instrument && ev->channel == mus_percussion && ev->value != 0)
        count(&r->risks[risk_percussion_kit], ev->tick);
}

static void checksystem(const musread_event_t* ev, musstate_t* st) {
    if (ev->system == mus_sys_soundsoff || ev->system == mus_sys_notesoff)
        std::memset(st->started[ev->channel], 0, sizeof st->started[ev->channel]);
}

static void checkhanging(const musstate_t* st, checkreport_t* r) {
    checkcount_t* hanging = &r->risks[risk_hanging_notes];
    for (int ch = 0; ch < mus_channels; ch++)
        for (int key = 0; key < mus_keys; key++) {
            const u64 started = st->started[ch][key];
            if (!started) continue;
            if (hanging->count == 0 || started - 1 < hanging->firsttick)
                hanging->firsttick = started - 1;
            hanging->count++;
        }
}

// Reads the whole MUS file into the report; false with the reader's reason.
static bool checkmus(const u8* data, std::size_t len, checkreport_t* r) {
    musreader_t mr;
    if (!musread_open(&mr, data, len)) {
        settext(r->reason, mr.error, std::strlen(mr.error));
        return false;
    }
    r->scorebytes = mr.header.scorelen;
    if (mr.header.primarychannels > check_max_primary_channels)
        r->risks[risk_primary_channels] = checkcount_t{mr.header.primarychannels, 0};
    if (mr.bytes_after_score != 0) r->risks[risk_score_length] = checkcount_t{mr.bytes_after_score, 0};
    checkinstruments(&mr, r);

    auto* st = static_cast<musstate_t*>(std::calloc(1, sizeof(musstate_t)));
    if (!st) {
        settext(r->reason, out_of_memory, std::strlen(out_of_memory));
        return false;
    }
    musread_event_t ev;
    int got;
    while ((got = musread_next(&mr, &ev)) == 1) {
        if (ev.type != musread_scoreend) r->channels |= static_cast<u16>(1u << ev.channel);
        switch (ev.type) {
        case musread_play: checkplay(&ev, st, r); break;
        case musread_release: st->started[ev.channel][ev.key] = 0; break;
        case musread_controller: checkcontroller(&ev, r); break;
        case musread_system: checksystem(&ev, st); break;
        case musread_scoreend: r->durationticks = ev.tick; break;
        default: break;
        }
    }
    if (got < 0) {
        settext(r->reason, mr.error, std::strlen(mr.error));
        std::free(st);
        return false;
    }
    checkhanging(st, r);
    std::free(st);
    if (mr.bytes_after_scoreend != 0)
        r->risks[risk_after_score_end] = checkcount_t{mr.bytes_after_scoreend, 0};
    return true;
}

/* ---- what the converter dropped ---- */

// The converter's last two messages, for the reason of a failure: the
// parser's own reason comes just before its closing line.
struct lastmessages_t {
    char text[2][check_text_size];
    int last;  // index of the latest; the other holds the one before
};

struct midistate_t {
    checkreport_t* r;
    u64 tick;   // of the event being converted
    u64 index;  // of the event being converted, while the score has no event
    bool scorestarted;  // an event has been written to the score
    int rpnmsb[midi_channels];
    int rpnlsb[midi_channels];
    bool nrpn[midi_channels];  // a non-registered parameter is selected
    lastmessages_t messages;
};

static void keepevent(check_event_t* kept, const event_t* e, u64 index, u64 tick) {
    kept->type = static_cast<u8>(e->type);
    kept->channel = static_cast<u8>(e->channel & 0x0F);
    kept->number = static_cast<u8>(e->param1);
    kept->index = index;
    kept->tick = tick;
}

static void arrive(void* opaque, const event_t* e, u64 tick) {
    auto* st = static_cast<midistate_t*>(opaque);
    st->tick = tick;
    // Until the score has an event, time passing is a late start, which
    // names the first event and this one.
    if (!st->scorestarted) {
        keepevent(&st->r->delayedevent, e, st->index, tick);
        if (st->index == 0) st->r->firstevent = st->r->delayedevent;
        st->index++;
    }
}

static bool startswithloop(const event_t* e) {
    static const char loop[] = "loop";
    if (e->len < sizeof loop - 1) return false;
    for (std::size_t i = 0; i < sizeof loop - 1; i++)
        if (std::tolower(e->data[i]) != loop[i]) return false;
    return true;
}

static bool isloopmarker(const event_t* e) {
    return (e->param1 == meta_text || e->param1 == meta_marker || e->param1 == meta_cue) &&
           startswithloop(e);
}

static bool bendrangeselected(const midistate_t* st, int ch) {
    return !st->nrpn[ch] && st->rpnmsb[ch] == 0 && st->rpnlsb[ch] == 0;
}

// A data entry sets what the last parameter select chose: under RPN 0 it
// is a pitch-bend range, harmless when it gives the players' own range.
static void dataentry(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const int ch = e->channel;
    if (!bendrangeselected(st, ch)) {
        count(&r->risks[risk_controllers], st->tick);
        count(&r->controllers[e->param1 & 0x7F], st->tick);
        return;
    }
    const bool isdefault = (e->param1 == cc_dataentry && e->param2 == default_bend_semitones) ||
                           (e->param1 == cc_dataentry_lsb && e->param2 == default_bend_cents);
    if (isdefault)
        count(&r->dropped[dropped_default_bendrange], st->tick);
    else
        count(&r->risks[risk_pitchbend_range], st->tick);
}

static void droppedcontroller(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const int ch = e->channel;
    switch (e->param1) {
    case cc_rpn_msb:
    case cc_rpn_lsb:
        (e->param1 == cc_rpn_msb ? st->rpnmsb : st->rpnlsb)[ch] = e->param2;
        st->nrpn[ch] = false;
        count(&r->dropped[dropped_parameter_select], st->tick);
        return;
    case cc_nrpn_msb:
    case cc_nrpn_lsb:
        st->nrpn[ch] = true;
        count(&r->dropped[dropped_parameter_select], st->tick);
        return;
    case cc_dataentry:
    case cc_dataentry_lsb:
    case cc_dataincrement:
    case cc_datadecrement:
        dataentry(st, e);
        return;
    case cc_loop:
        count(&r->risks[risk_loop_markers], st->tick);
        return;
    default:
        count(&r->risks[risk_controllers], st->tick);
        count(&r->controllers[e->param1 & 0x7F], st->tick);
        return;
    }
}

static void droppedmeta(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    if (e->param1 == meta_tempo)
        count(&r->dropped[dropped_tempo], st->tick);
    else if (isloopmarker(e))
        count(&r->risks[risk_loop_markers], st->tick);
    else if (e->param1 != meta_endoftrack)
        count(&r->dropped[dropped_meta], st->tick);
}

// The risks that show in the MIDI events the converter drops; what it
// writes is examined in the MUS file it makes.
static void translated(void* opaque, const event_t* e, const u8*, int len) {
    auto* st = static_cast<midistate_t*>(opaque);
    checkreport_t* r = st->r;
    if (len != 0) st->scorestarted = true;
    switch (e->type) {
    case event_noteoff:
        if (e->param2 != 0) count(&r->dropped[dropped_noteoff_velocity], st->tick);
        break;
    case event_noteaftertouch: count(&r->risks[risk_note_aftertouch], st->tick); break;
    case event_channelaftertouch: count(&r->risks[risk_channel_aftertouch], st->tick); break;
    case event_sysex:
    case event_sysex_div: count(&r->risks[risk_sysex], st->tick); break;
    case event_controller:
        if (len == 0) droppedcontroller(st, e);
        break;
    case event_meta: droppedmeta(st, e); break;
    default: break;
    }
}

// The parser's remarks about a file it still reads, and an SMPTE rate or
// a tempo it can't use. Told by their starts: every dropped event gives a
// message, and most are not warnings.
static bool startswith(const char* text, std::size_t len, const char* start) {
    const std::size_t n = std::strlen(start);
    return len >= n && std::memcmp(text, start, n) == 0;
}

static bool contains(const char* text, std::size_t len, const char* part) {
    const std::size_t n = std::strlen(part);
    for (std::size_t i = 0; i + n <= len; i++)
        if (std::memcmp(text + i, part, n) == 0) return true;
    return false;
}

static bool iswarning(const char* text, std::size_t len) {
    static const char* const warnings[] = {"Unexpected SMPTE timestamp", "abnormal tempo event"};
    if (startswith(text, len, "parsemidi: ")) return contains(text, len, "(non-fatal?)");
    for (const char* w : warnings)
        if (startswith(text, len, w)) return true;
    return false;
}

static void appendwarning(checkreport_t* r, const char* text, std::size_t len) {
    std::size_t used = std::strlen(r->warnings);
    if (len > 0 && text[len - 1] == '\n') len--;
    if (used != 0 && used + 2 < check_text_size) {
        std::memcpy(r->warnings + used, "; ", 2);
        used += 2;
    }
    const std::size_t room = check_text_size - 1 - used;
    if (len > room) len = room;
    std::memcpy(r->warnings + used, text, len);
    r->warnings[used + len] = 0;
}

static void keepmessage(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* st = static_cast<midistate_t*>(opaque);
    if (iswarning(text, len)) appendwarning(st->r, text, len);
    st->messages.last ^= 1;
    settext(st->messages.text[st->messages.last], text, len);
}

// Appends the message without its line ends, which become "; " inside.
static std::size_t addreason(char* reason, std::size_t used, const char* message) {
    std::size_t n = std::strlen(message);
    while (n > 0 && message[n - 1] == '\n') n--;
    for (std::size_t i = 0; i < n && used < check_text_size - 1; i++) {
        if (message[i] != '\n') {
            reason[used++] = message[i];
        } else if (used + 2 < check_text_size) {
            reason[used++] = ';';
            reason[used++] = ' ';
        }
    }
    reason[used] = 0;
    return used;
}

// The failure in tonexlat's own words: the parser's reason and its closing
// line, or the converter's one line.
static void setreason(const midistate_t* st, checkreport_t* r) {
    const char* last = st->messages.text[st->messages.last];
    const char* before = st->messages.text[st->messages.last ^ 1];
    std::size_t used = 0;
    r->reason[0] = 0;
    if (std::strcmp(last, parse_failure_message) == 0 && before[0]) {
        used = addreason(r->reason, used, before);
        if (used + 2 < check_text_size) {
            std::memcpy(r->reason + used, "; ", 2);
            used += 2;
        }
    }
    addreason(r->reason, used, last);
}

static void checkmidi(const u8* data, std::size_t len, checkreport_t* r) {
    auto* st = static_cast<midistate_t*>(std::calloc(1, sizeof(midistate_t)));
    if (!st) {
        r->status = TONEXLAT_OUT_OF_MEMORY;
        r->verdict = check_failed;
        settext(r->reason, out_of_memory, std::strlen(out_of_memory));
        return;
    }
    st->r = r;
    for (int ch = 0; ch < midi_channels; ch++) st->rpnmsb[ch] = st->rpnlsb[ch] = rpn_none;
    callctx_t cx = callctx_make(keepmessage, st);
    const convobserver_t observer{arrive, translated, st};
    u8* mus;
    std::size_t muslen;
    r->status = convert_file(&cx, data, len, &observer, &mus, &muslen);
    if (r->status != TONEXLAT_OK) {
        r->verdict = check_failed;
        setreason(st, r);
        r->latestart = std::strcmp(st->messages.text[st->messages.last], huh_message) == 0;
    } else if (!checkmus(mus, muslen, r)) {
        r->verdict = check_failed;
    }
    std::free(mus);
    std::free(st);
}

void checkfile(const u8* data, std::size_t len, checkreport_t* r) {
    *r = checkreport_t{};
    r->filebytes = len;
    if (ismusfile(data, len)) {
        r->kind = check_mus;
        if (!checkmus(data, len, r)) r->verdict = check_failed;
    } else {
        r->kind = check_midi;
        checkmidi(data, len, r);
    }
    if (r->verdict == check_failed) return;
    for (const checkcount_t& c : r->risks)
        if (c.count != 0) r->verdict = check_risky;
}
