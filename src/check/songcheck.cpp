#include "check/songcheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/callctx.h"
#include "musout/convert.h"
#include "base/musformat.h"
#include "musin/musread.h"
#include "midiin/parsemidi.h"
#include "musout/pipeline.h"
#include "base/smalloc.h"
#include "check/voicecheck.h"
#include "render/genmidi.h"

constexpr int check_risk_kinds = TONEXLAT_RISK_SCORE_PAST_FILE + 1;
constexpr int check_harmless_kinds = TONEXLAT_HARMLESS_ZERO_AFTERTOUCH + 1;
constexpr std::size_t check_text_size = 256;
constexpr std::size_t check_event_text_size = 64;
constexpr int check_midi_controllers = 128;
// Distinct parameters and system-exclusive senders listed; the rest share
// one more entry, TONEXLAT_CHECK_OTHER.
constexpr int check_max_parameters = 64;
constexpr int check_max_manufacturers = 64;
constexpr u16 check_max_primary_channels = 15;
constexpr int mus_keys = 128;

struct checkcount_t {
    u64 count;
    u64 firstus;   // microseconds to the first occurrence, when count != 0
    u16 channels;  // bit n: channel n (MIDI channel n + 1 in a MIDI file)
};

// A risk or harmless drop that comes in many kinds, by number.
struct checknumbered_t {
    u32 number;
    checkcount_t c;
    u32 shortest, longest;  // system-exclusive message lengths
};

struct checkreport_t {
    tonexlat_check_file kind;
    tonexlat_check_verdict verdict;
    tonexlat_status status;          // MIDI: the conversion's status
    char reason[check_text_size];    // why it failed, the converter's or reader's own words
    char warnings[check_text_size];  // the reader's warnings about a file that converts
    std::size_t filebytes;
    u32 scorebytes;
    u64 durationus;                  // to the score end
    u16 channels;                    // bit n: MUS channel n has an event
    const u8* musfile;               // the MUS file, while the report is packed
    std::size_t muslen;
    u32 instrumentcount;
    checkcount_t risks[check_risk_kinds];  // the numbered kinds hold their sums
    checkcount_t controllers[check_midi_controllers];  // lost MIDI controllers by number
    checkcount_t percussionkeys[mus_keys];             // percussion notes outside 35-81 by key
    checknumbered_t parameters[check_max_parameters + 1];
    int parametercount;
    checknumbered_t manufacturers[check_max_manufacturers + 1];
    int manufacturercount;
    int voicesdriver;                // the driver version that judges the voice risks
    bool alldrivers;                 // the report shows every version
    voicecount_t voices[voicecheck_modes][voicecheck_versions];
    u32 bendranges[TONEXLAT_CHECK_RANGES];  // in cents: the lost ranges bends were made under
    u32 bendrangecount;
    checkcount_t harmless[check_harmless_kinds];
    // A silent start: the MUS score's first event comes this late.
    bool silentstart;
    u64 silenceus;
    char silenceendswith[check_event_text_size];
    // A score past the limit: its whole length (0 when it can't be
    // measured) and the time of the event that passes the limit.
    bool toobig;
    u64 neededbytes;
    u64 limitpassedus;
    u64 loopsilenceus;               // the silence before the loop, when it is a risk
};

constexpr int midi_channels = 16;
constexpr u64 us_per_second = 1000000;

// The instrument list holds key + 100 for a percussion key, so a key below
// this gives the number of a melodic instrument.
constexpr int melodic_instruments = 128;
constexpr u16 percussion_list_lowest = genmidi_first_percussion_key + mus_percussion_instrument_base;
constexpr u16 percussion_list_highest = genmidi_last_percussion_key + mus_percussion_instrument_base;

// Silence longer than this between the last note's end and the score end
// is heard each time the song loops.
constexpr u64 loop_silence_heard_us = 2 * 1000000;

// Registered and non-registered parameters: selected by 101/100 and 99/98,
// set by data entry (6, then 38 for the fine part) or stepped by increment
// and decrement (96, 97).
constexpr int cc_dataentry = 6;
constexpr int cc_dataentry_lsb = 38;
constexpr int cc_dataincrement = 96;
constexpr int cc_datadecrement = 97;
constexpr int cc_nrpn_lsb = 98;
constexpr int cc_nrpn_msb = 99;
constexpr int cc_rpn_lsb = 100;
constexpr int cc_rpn_msb = 101;
constexpr int cc_loop = 111;
constexpr int cc_resetcontrollers = 121;
constexpr int parameter_null_part = 127;
constexpr u32 rpn_bendrange = 0;
constexpr u32 rpn_finetuning = 1;
constexpr u32 rpn_coarsetuning = 2;
constexpr u32 parameter_null = (parameter_null_part << 7) | parameter_null_part;
constexpr int tuning_centre = 64;
// The range every MUS player bends with.
constexpr int default_bend_semitones = 2;
constexpr u32 default_bend_cents = 200;
constexpr int cents_per_semitone = 100;
constexpr int pitchbend_centre = 8192;

constexpr int status_sysex = 0xF0;
constexpr int manufacturer_extended = 0x00;  // a three-byte ID follows

static const char* const parse_failure_message = "some failure in parsemidi\n";
static const char* const too_big_message = "writebytes: mus track too big!\n";
static const char* const silent_start_remark = "leading delay of ";

static void count(checkcount_t* c, u64 us, int channel) {
    if (c->count == 0 || us < c->firstus) c->firstus = us;
    c->count++;
    if (channel >= 0) c->channels = static_cast<u16>(c->channels | 1u << channel);
}

static void settext(char* dst, std::size_t size, const char* text, std::size_t len) {
    if (len >= size) len = size - 1;
    std::memcpy(dst, text, len);
    dst[len] = 0;
}

/* ---- the engine's music player, told of each MUS event ---- */

// What sounds: when each sounding key started; and the engine's driver,
// whose voices give the voice risks.
struct player_t {
    u64 started[mus_channels][mus_keys];  // microseconds + 1 of a sounding key's start, 0 when silent
    bool noted[mus_channels];             // the channel has had a note
    bool silentvolume[mus_channels];      // its last volume byte was 0: a play is a release
    u32 strikes[mus_channels][mus_keys];  // the notes sounding on a key: a key may be struck again
    u32 sounding;                         // of every key
    bool sounded;                         // a note has taken a voice
    u64 silentsince;                      // when the voices last all fell silent
    int label[mus_channels];              // the channel reports name: its MIDI channel in a MIDI file
    voicecheck_t voices;
};

static void releasekey(player_t* p, int ch, int key, u64 us) {
    if (p->strikes[ch][key] != 0) {
        p->sounding -= p->strikes[ch][key];
        if (p->sounding == 0) p->silentsince = us;
    }
    p->strikes[ch][key] = 0;
    p->started[ch][key] = 0;
}

static void releasechannel(player_t* p, int ch, u64 us) {
    for (int key = 0; key < mus_keys; key++) releasekey(p, ch, key, us);
}

static bool hasbankvoice(int ch, int key) {
    return ch != mus_percussion || (key >= genmidi_first_percussion_key && key <= genmidi_last_percussion_key);
}

static void playnote(player_t* p, const musread_event_t* ev, u64 us, checkreport_t* r) {
    const int ch = ev->channel;
    const int label = p->label[ch];
    if (!p->noted[ch] && !ev->hasvolume) count(&r->risks[TONEXLAT_RISK_FIRST_NOTE_VOLUME], us, label);
    p->noted[ch] = true;
    if (ev->hasvolume) p->silentvolume[ch] = ev->volume == 0;
    // A key below 28, whose key + 100 in the instrument list is a melodic
    // instrument, is among these: it is counted once, as out of range.
    if (!hasbankvoice(ch, ev->key)) {
        count(&r->risks[TONEXLAT_RISK_PERCUSSION_RANGE], us, label);
        count(&r->percussionkeys[ev->key], us, label);
    }
    if (p->silentvolume[ch]) {
        releasekey(p, ch, ev->key, us);
        return;
    }
    if (!p->started[ch][ev->key]) p->started[ch][ev->key] = us + 1;
    if (!hasbankvoice(ch, ev->key)) return;
    p->strikes[ch][ev->key]++;
    p->sounding++;
    p->sounded = true;
}

static void changecontroller(const player_t* p, const musread_event_t* ev, u64 us, checkreport_t* r) {
    const int label = p->label[ev->channel];
    // Bank 0 is the bank the engine plays, whichever controller a player sends.
    if (ev->controller == mus_ctrl_bankselect && ev->value != 0)
        count(&r->risks[TONEXLAT_RISK_BANK_SELECT], us, label);
    if (ev->controller == mus_ctrl_instrument && ev->channel == mus_percussion && ev->value != 0)
        count(&r->risks[TONEXLAT_RISK_PERCUSSION_KIT], us, label);
}

static void countstillsounding(const player_t* p, checkreport_t* r) {
    for (int ch = 0; ch < mus_channels; ch++)
        for (int key = 0; key < mus_keys; key++)
            if (p->started[ch][key]) count(&r->risks[TONEXLAT_RISK_HANGING_NOTES], p->started[ch][key] - 1, p->label[ch]);
}

// What the score end leaves heard: no note at all, or a silence that the
// song's restart follows.
static void countsilence(const player_t* p, u64 us, checkreport_t* r) {
    if (!p->sounded) {
        r->risks[TONEXLAT_RISK_NO_NOTES] = checkcount_t{1, 0, 0};
        return;
    }
    if (p->sounding != 0 || us - p->silentsince <= loop_silence_heard_us) return;
    count(&r->risks[TONEXLAT_RISK_SILENCE_BEFORE_LOOP], p->silentsince, -1);
    r->loopsilenceus = us - p->silentsince;
}

// The voice risks of the judged driver version, and every version's counts.
static void countvoices(const player_t* p, checkreport_t* r) {
    for (int mode = 0; mode < voicecheck_modes; mode++) {
        const voicecount_t& c = p->voices.counts[mode][r->voicesdriver];
        checkcount_t* risk = &r->risks[mode == 0 ? TONEXLAT_RISK_VOICES_OPL2 : TONEXLAT_RISK_VOICES_OPL3];
        *risk = checkcount_t{c.cut + c.unvoiced, c.firstus, c.channels};
        for (int version = 0; version < voicecheck_versions; version++)
            r->voices[mode][version] = p->voices.counts[mode][version];
    }
}

static void playevent(player_t* p, const musread_event_t* ev, u64 us, checkreport_t* r) {
    voicecheck_event(&p->voices, ev, us, p->label);
    switch (ev->type) {
    case musread_play: playnote(p, ev, us, r); break;
    case musread_release: releasekey(p, ev->channel, ev->key, us); break;
    case musread_controller: changecontroller(p, ev, us, r); break;
    case musread_system:
        if (ev->system == mus_sys_soundsoff || ev->system == mus_sys_notesoff) releasechannel(p, ev->channel, us);
        break;
    case musread_scoreend:
        countstillsounding(p, r);
        countsilence(p, us, r);
        countvoices(p, r);
        break;
    default: break;
    }
}

/* ---- the MUS file ---- */

static void checkinstruments(const musreader_t* mr, checkreport_t* r) {
    const u16 n = mr->header.instrumentcount;
    r->instrumentcount = n;
    for (u16 i = 1; i < n; i++)
        if (musread_instrument(mr, i) <= musread_instrument(mr, static_cast<u16>(i - 1)))
            count(&r->risks[TONEXLAT_RISK_INSTRUMENT_ORDER], 0, -1);
    // A converted song's list is out of range only through percussion keys
    // outside 35-81, already counted where they are played.
    if (r->kind != TONEXLAT_CHECK_MUS) return;
    for (u16 i = 0; i < n; i++) {
        const u16 instrument = musread_instrument(mr, i);
        if (instrument >= melodic_instruments &&
            (instrument < percussion_list_lowest || instrument > percussion_list_highest))
            count(&r->risks[TONEXLAT_RISK_INSTRUMENT_RANGE], 0, -1);
    }
}

static u64 musticks_us(u64 tick) { return tick * us_per_second / mus_ticks_per_second; }

static void setbytes(checkreport_t* r, int kind, std::size_t bytes) {
    if (bytes != 0) r->risks[kind] = checkcount_t{bytes, 0, 0};
}

// A score start that is not where the instrument list ends.
static void checkscorestart(const musreader_t* mr, checkreport_t* r) {
    const std::size_t start = mr->header.scorestart;
    if (start > mr->listend) setbytes(r, TONEXLAT_RISK_SCORE_START_PADDED, start - mr->listend);
    if (start < mr->listend) setbytes(r, TONEXLAT_RISK_SCORE_START_EARLY, mr->listend - start);
}

// Where the header's score length ends the score, against the score end
// that players stop at (`end`, the offset after it) and the file's end.
static void checkscorelength(const musreader_t* mr, std::size_t end, checkreport_t* r) {
    const std::size_t declared = std::size_t{mr->header.scorestart} + mr->header.scorelen;
    const std::size_t len = mr->len;
    if (end > declared) setbytes(r, TONEXLAT_RISK_SCORE_LENGTH_SHORT, end - declared);
    if (end < declared) setbytes(r, TONEXLAT_RISK_AFTER_SCORE_END, (declared < len ? declared : len) - end);
    if (declared > len) setbytes(r, TONEXLAT_RISK_SCORE_PAST_FILE, declared - len);
    const std::size_t last = declared > end ? declared : end;
    if (len > last) setbytes(r, TONEXLAT_RISK_SCORE_LENGTH, len - last);
}

// Reads the whole MUS file into the report, its events through the player
// when `play` is set; false with the reader's reason. The file is read as
// players read it, from the header's score start to the score end: where
// the header disagrees with itself or with the score, that is a risk.
static bool checkmus(const u8* data, std::size_t len, player_t* play, checkreport_t* r) {
    musreader_t mr;
    if (!musread_open_as_played(&mr, data, len)) {
        settext(r->reason, sizeof r->reason, mr.error, std::strlen(mr.error));
        return false;
    }
    r->scorebytes = mr.header.scorelen;
    if (mr.header.primarychannels > check_max_primary_channels)
        r->risks[TONEXLAT_RISK_PRIMARY_CHANNELS] = checkcount_t{mr.header.primarychannels, 0, 0};
    checkscorestart(&mr, r);
    checkinstruments(&mr, r);
    r->musfile = data;
    r->muslen = len;

    musread_event_t ev;
    int got;
    std::size_t end = 0;
    while ((got = musread_next(&mr, &ev)) == 1) {
        if (ev.type != musread_scoreend) r->channels = static_cast<u16>(r->channels | 1u << ev.channel);
        if (ev.type == musread_scoreend) end = ev.offset + 1;
        if (ev.type == musread_scoreend && play) r->durationus = musticks_us(ev.tick);
        if (play) playevent(play, &ev, musticks_us(ev.tick), r);
    }
    if (got < 0) {
        settext(r->reason, sizeof r->reason, mr.error, std::strlen(mr.error));
        return false;
    }
    checkscorelength(&mr, end, r);
    return true;
}

/* ---- the MIDI file's own times ---- */

// Microseconds since the start, as a sequencer counts them from the tempo
// map (or the SMPTE rate); the remainder keeps the sum exact.
struct miditime_t {
    u64 us;
    u64 remainder;  // in 1/den microseconds
    u64 num;        // microseconds times den per MIDI tick
    u64 den;
    bool smpte;
};

constexpr u32 default_tempo = 500000;
constexpr u32 tempo_payload_len = 3;
constexpr std::size_t division_offset = 12;  // in the header chunk, after "MThd", its length, format and tracks
constexpr u16 division_smpte_bit = 0x8000;

// The time base of the file's header, with the frame rates the converter
// takes (an unknown one as 30 frames a second).
static miditime_t starttime(const u8* data, std::size_t len) {
    miditime_t t{};
    if (len < division_offset + 2) return t;
    const u16 division = static_cast<u16>(data[division_offset] << 8 | data[division_offset + 1]);
    if (!(division & division_smpte_bit)) {
        t.num = default_tempo;
        t.den = division;
        return t;
    }
    t.smpte = true;
    const int fps = -static_cast<s8>(division >> 8);
    const u64 ticksperframe = division & 0xFF;
    if (fps == 29) {  // 30 frames every 1.001 s
        t.num = us_per_second * 1001;
        t.den = 30000 * ticksperframe;
    } else {
        t.num = us_per_second;
        t.den = (fps == 24 || fps == 25 ? static_cast<u64>(fps) : 30) * ticksperframe;
    }
    return t;
}

static void advance(miditime_t* t, u32 delta) {
    if (delta == 0 || t->den == 0) return;
    const u64 x = delta * t->num + t->remainder;
    t->us += x / t->den;
    t->remainder = x % t->den;
}

/* ---- what the converter dropped ---- */

// The converter's last two messages, for the reason of a failure: the
// parser's own reason comes just before its closing line.
struct lastmessages_t {
    char text[2][check_text_size];
    int last;  // index of the latest; the other holds the one before
};

// A parameter's state on one channel: what is selected, the setting being
// made (its data entry MSB opened it; its LSB may follow), and the values
// in force of the parameters whose value decides.
struct channelparams_t {
    int rpnmsb, rpnlsb, nrpnmsb, nrpnlsb;
    bool nrpn;  // the last select was of a non-registered parameter
    bool open;
    u32 openparameter;
    int openmsb, openlsb;
    u64 openus;
    int bendmsb, bendlsb;  // the range: semitones and cents
    bool bendset;          // a setting is in force, not the power-on range
    bool bendused;         // a bend away from the centre came under it
    u64 bendus;
    int finemsb, finelsb, coarsemsb;
};

struct midistate_t {
    checkreport_t* r;
    player_t* player;
    miditime_t time;
    channelparams_t params[midi_channels];
    bool scorestarted;  // an event has been written to the score
    u64 firstmusus;
    lastmessages_t messages;
};

static void resetparams(channelparams_t* p) {
    p->rpnmsb = p->rpnlsb = p->nrpnmsb = p->nrpnlsb = parameter_null_part;
    p->nrpn = false;
    p->bendmsb = default_bend_semitones;
    p->bendlsb = 0;
    p->finemsb = p->coarsemsb = tuning_centre;
    p->finelsb = 0;
}

static u32 selectedparameter(const channelparams_t* p) {
    if (p->nrpn) return TONEXLAT_CHECK_NRPN | static_cast<u32>(p->nrpnmsb << 7 | p->nrpnlsb);
    return static_cast<u32>(p->rpnmsb << 7 | p->rpnlsb);
}

static bool isnull(u32 parameter) { return (parameter & ~TONEXLAT_CHECK_NRPN) == parameter_null; }

static u32 bendcents(const channelparams_t* p) {
    return static_cast<u32>(p->bendmsb * cents_per_semitone + p->bendlsb);
}

// The entry of `number` in a list with room for `room` and one more, where
// the numbers that find no room go together.
static checknumbered_t* numbered(checknumbered_t* list, int* used, int room, u32 number) {
    for (int i = 0; i < *used; i++)
        if (list[i].number == number) return &list[i];
    if (*used > room) return &list[room];
    checknumbered_t* n = &list[(*used)++];
    n->number = *used > room ? TONEXLAT_CHECK_OTHER : number;
    return n;
}

static void countparameter(checkreport_t* r, u32 parameter, u64 us, int ch) {
    count(&r->risks[TONEXLAT_RISK_PARAMETERS], us, ch);
    count(&numbered(r->parameters, &r->parametercount, check_max_parameters, parameter)->c, us, ch);
}

// The bend range setting in force is replaced: it was the players' own
// range, never used, or used (counted with its bends).
static void retirebendrange(checkreport_t* r, channelparams_t* p, int ch) {
    if (!p->bendset) return;
    if (bendcents(p) == default_bend_cents)
        count(&r->harmless[TONEXLAT_HARMLESS_DEFAULT_BEND_RANGE], p->bendus, ch);
    else if (!p->bendused)
        count(&r->harmless[TONEXLAT_HARMLESS_UNUSED_BEND_RANGE], p->bendus, ch);
    p->bendset = false;
}

// The setting being made is complete: its value decides whether it is lost
// harmlessly. A bend range is judged when it is replaced, by its use.
static void closesetting(checkreport_t* r, channelparams_t* p, int ch) {
    if (!p->open) return;
    p->open = false;
    const u32 parameter = p->openparameter;
    bool centre = false;
    if (parameter == rpn_bendrange) return;
    if (parameter == rpn_finetuning) centre = p->openmsb == tuning_centre && p->openlsb == 0;
    if (parameter == rpn_coarsetuning) centre = p->openmsb == tuning_centre;
    if (isnull(parameter))
        count(&r->harmless[TONEXLAT_HARMLESS_NULL_PARAMETER], p->openus, ch);
    else if (centre)
        count(&r->harmless[TONEXLAT_HARMLESS_CENTRE_TUNING], p->openus, ch);
    else
        countparameter(r, parameter, p->openus, ch);
}

// Puts the setting's value in force.
static void applysetting(checkreport_t* r, channelparams_t* p, int ch, bool newsetting) {
    switch (p->openparameter) {
    case rpn_bendrange:
        if (newsetting) {
            retirebendrange(r, p, ch);
            p->bendset = true;
            p->bendused = false;
            p->bendus = p->openus;
        }
        p->bendmsb = p->openmsb;
        p->bendlsb = p->openlsb;
        break;
    case rpn_finetuning:
        p->finemsb = p->openmsb;
        p->finelsb = p->openlsb;
        break;
    case rpn_coarsetuning: p->coarsemsb = p->openmsb; break;
    default: break;
    }
}

// The value in force of the selected parameter, as (MSB, LSB); for a
// parameter not followed, the power-on centre.
static void currentvalue(const channelparams_t* p, u32 parameter, int* msb, int* lsb) {
    *msb = tuning_centre;
    *lsb = 0;
    if (parameter == rpn_bendrange) {
        *msb = p->bendmsb;
        *lsb = p->bendlsb;
    } else if (parameter == rpn_finetuning) {
        *msb = p->finemsb;
        *lsb = p->finelsb;
    } else if (parameter == rpn_coarsetuning) {
        *msb = p->coarsemsb;
    }
}

// Increment and decrement step the fine part: cents for a bend range, with
// a carry into the semitones; the coarse tuning by semitones.
static void stepvalue(u32 parameter, int step, int* msb, int* lsb) {
    if (parameter == rpn_coarsetuning) {
        *msb += step;
        return;
    }
    const int base = parameter == rpn_bendrange ? cents_per_semitone : 128;
    int value = *msb * base + *lsb + step;
    if (value < 0) value = 0;
    *msb = value / base;
    *lsb = value % base;
}

static void dataentry(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const int ch = e->channel & 0x0F;
    channelparams_t* p = &st->params[ch];
    const u32 parameter = selectedparameter(p);
    const u64 us = st->time.us;
    if (e->param1 == cc_dataentry_lsb && p->open && p->openparameter == parameter) {
        // The fine part of the setting just opened.
        p->openlsb = e->param2;
        applysetting(r, p, ch, false);
        closesetting(r, p, ch);
        return;
    }
    closesetting(r, p, ch);
    p->open = true;
    p->openparameter = parameter;
    p->openus = us;
    if (e->param1 == cc_dataentry) {
        p->openmsb = e->param2;
        p->openlsb = 0;
        applysetting(r, p, ch, true);
        return;  // open for its LSB
    }
    currentvalue(p, parameter, &p->openmsb, &p->openlsb);
    if (e->param1 == cc_dataentry_lsb)
        p->openlsb = e->param2;
    else
        stepvalue(parameter, e->param1 == cc_dataincrement ? 1 : -1, &p->openmsb, &p->openlsb);
    applysetting(r, p, ch, true);
    closesetting(r, p, ch);
}

static void selectparameter(midistate_t* st, const event_t* e) {
    const int ch = e->channel & 0x0F;
    channelparams_t* p = &st->params[ch];
    closesetting(st->r, p, ch);
    switch (e->param1) {
    case cc_rpn_msb: p->rpnmsb = e->param2; break;
    case cc_rpn_lsb: p->rpnlsb = e->param2; break;
    case cc_nrpn_msb: p->nrpnmsb = e->param2; break;
    case cc_nrpn_lsb: p->nrpnlsb = e->param2; break;
    default: break;
    }
    p->nrpn = e->param1 == cc_nrpn_msb || e->param1 == cc_nrpn_lsb;
    count(&st->r->harmless[TONEXLAT_HARMLESS_PARAMETER_SELECT], st->time.us, ch);
}

// A pitch bend away from the centre under a range other than the players'
// own sounds wrong in MUS.
static void pitchbend(midistate_t* st, const event_t* e) {
    const int ch = e->channel & 0x0F;
    channelparams_t* p = &st->params[ch];
    if (e->param2 * 128 + e->param1 == pitchbend_centre) return;
    const u32 range = bendcents(p);
    if (range == default_bend_cents) return;
    checkreport_t* r = st->r;
    count(&r->risks[TONEXLAT_RISK_PITCH_BEND_RANGE], st->time.us, ch);
    p->bendused = true;
    for (u32 i = 0; i < r->bendrangecount && i < TONEXLAT_CHECK_RANGES; i++)
        if (r->bendranges[i] == range) return;
    if (r->bendrangecount < TONEXLAT_CHECK_RANGES) r->bendranges[r->bendrangecount] = range;
    r->bendrangecount++;
}

// Each controller's value at power-on in General MIDI, where losing it
// at that value loses nothing; pedals are off at any value below 64.
constexpr s8 no_default = -1;
constexpr s8 pedal_off = -2;

static s8 controllerdefault(int n) {
    static const struct {
        u8 first, last;
        s8 value;
    } defaults[] = {
        {0, 0, 0},          // bank select MSB
        {2, 2, 0},          // breath
        {4, 5, 0},          // foot, portamento time
        {8, 8, 64},         // balance
        {12, 13, 0},        // effect controls
        {16, 19, 0},        // general purpose 1-4
        {33, 63, 0},        // the LSBs
        {65, 66, pedal_off},  // portamento, sostenuto
        {68, 69, pedal_off},  // legato, hold 2
        {70, 79, 64},       // sound controllers
        {80, 83, 0},        // general purpose 5-8
        {92, 92, 0},        // effect depths: tremolo,
        {94, 95, 0},        // celeste, phaser
        {122, 122, 127},    // local control on
    };
    for (const auto& d : defaults)
        if (n >= d.first && n <= d.last) return d.value;
    return no_default;
}

static bool atpoweron(int controller, int value) {
    const s8 d = controllerdefault(controller);
    return d == pedal_off ? value < 64 : d == value;
}

static void lostcontroller(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const int ch = e->channel & 0x0F;
    const int n = e->param1 & 0x7F;
    if (atpoweron(n, e->param2)) {
        count(&r->harmless[TONEXLAT_HARMLESS_DEFAULT_CONTROLLERS], st->time.us, ch);
        return;
    }
    count(&r->risks[TONEXLAT_RISK_CONTROLLERS], st->time.us, ch);
    count(&r->controllers[n], st->time.us, ch);
}

static void droppedcontroller(midistate_t* st, const event_t* e) {
    switch (e->param1) {
    case cc_rpn_msb:
    case cc_rpn_lsb:
    case cc_nrpn_msb:
    case cc_nrpn_lsb: selectparameter(st, e); return;
    case cc_dataentry:
    case cc_dataentry_lsb:
    case cc_dataincrement:
    case cc_datadecrement: dataentry(st, e); return;
    case cc_loop: count(&st->r->risks[TONEXLAT_RISK_LOOP_MARKERS], st->time.us, e->channel & 0x0F); return;
    default: lostcontroller(st, e); return;
    }
}

/* System-exclusive messages that put a player back where it starts; -1
 * stands for the device ID, any value. */
constexpr int any_device = -1;
constexpr std::size_t longest_reset = 10;

static bool isreset(const u8* m, std::size_t len) {
    static const struct {
        std::size_t len;
        int bytes[longest_reset];
    } resets[] = {
        {5, {0x7E, any_device, 0x09, 0x01, 0xF7}},  // GM System On
        {5, {0x7E, any_device, 0x09, 0x02, 0xF7}},  // GM System Off
        {5, {0x7E, any_device, 0x09, 0x03, 0xF7}},  // GM2 On
        {10, {0x41, any_device, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},  // GS Reset
        {8, {0x43, any_device, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}},              // XG System On
    };
    for (const auto& reset : resets) {
        if (reset.len != len) continue;
        std::size_t i = 0;
        while (i < len && (reset.bytes[i] == any_device || reset.bytes[i] == m[i])) i++;
        if (i == len) return true;
    }
    return false;
}

static u32 manufacturer(const u8* m, std::size_t len) {
    if (len == 0) return TONEXLAT_CHECK_SYSEX_PACKET;
    if (m[0] == manufacturer_extended && len >= 3) return static_cast<u32>(m[1] << 8 | m[2]);
    return m[0];
}

// A reset puts every channel's parameters back as they start.
static void resetchannels(midistate_t* st) {
    for (int ch = 0; ch < midi_channels; ch++) {
        closesetting(st->r, &st->params[ch], ch);
        retirebendrange(st->r, &st->params[ch], ch);
        resetparams(&st->params[ch]);
    }
}

// A message (F0 and its bytes), or a packet (F7 and its bytes) that holds
// one when it starts with F0, or else continues one or escapes other bytes.
static void sysex(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const u8* m = e->data;
    std::size_t len = e->len;
    u32 length = e->len + 1;
    u32 sender;
    if (e->type == event_sysex_div) {
        length = e->len;
        if (len > 0 && m[0] == status_sysex) {
            m++;
            len--;
            sender = manufacturer(m, len);
        } else {
            sender = TONEXLAT_CHECK_SYSEX_PACKET;
        }
    } else {
        sender = manufacturer(m, len);
    }
    if (sender != TONEXLAT_CHECK_SYSEX_PACKET && isreset(m, len)) {
        count(&r->harmless[TONEXLAT_HARMLESS_RESET_SYSEX], st->time.us, -1);
        resetchannels(st);
        return;
    }
    count(&r->risks[TONEXLAT_RISK_SYSEX], st->time.us, -1);
    checknumbered_t* n = numbered(r->manufacturers, &r->manufacturercount, check_max_manufacturers, sender);
    if (n->c.count == 0 || length < n->shortest) n->shortest = length;
    if (length > n->longest) n->longest = length;
    count(&n->c, st->time.us, -1);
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

static void meta(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    if (e->param1 == meta_tempo) {
        count(&r->harmless[TONEXLAT_HARMLESS_TEMPO], st->time.us, -1);
        // As the converter takes it: of three bytes, and not in an SMPTE file.
        if (!st->time.smpte && e->len == tempo_payload_len)
            st->time.num = u32{e->data[0]} << 16 | u32{e->data[1]} << 8 | e->data[2];
    } else if (isloopmarker(e)) {
        count(&r->risks[TONEXLAT_RISK_LOOP_MARKERS], st->time.us, -1);
    } else if (e->param1 != meta_endoftrack) {
        count(&r->harmless[TONEXLAT_HARMLESS_META], st->time.us, -1);
    }
}

static void dropped(midistate_t* st, const event_t* e) {
    checkreport_t* r = st->r;
    const int ch = e->channel & 0x0F;
    const u64 us = st->time.us;
    switch (e->type) {
    case event_noteaftertouch:
        if (e->param2 == 0)
            count(&r->harmless[TONEXLAT_HARMLESS_ZERO_AFTERTOUCH], us, ch);
        else
            count(&r->risks[TONEXLAT_RISK_NOTE_AFTERTOUCH], us, ch);
        break;
    case event_channelaftertouch:
        if (e->param1 == 0)
            count(&r->harmless[TONEXLAT_HARMLESS_ZERO_AFTERTOUCH], us, ch);
        else
            count(&r->risks[TONEXLAT_RISK_CHANNEL_AFTERTOUCH], us, ch);
        break;
    case event_sysex:
    case event_sysex_div: sysex(st, e); break;
    case event_controller: droppedcontroller(st, e); break;
    case event_meta: meta(st, e); break;
    default: break;
    }
}

/* ---- the converter's observer ---- */

// The event in a few words, MIDI channels counted 1-16 as sequencers show them.
static void nameevent(char* out, std::size_t size, const event_t* e) {
    const int ch = (e->channel & 0x0F) + 1;
    switch (e->type) {
    case event_noteoff: std::snprintf(out, size, "note off (MIDI channel %d, key %d)", ch, e->param1); return;
    case event_noteon: std::snprintf(out, size, "note on (MIDI channel %d, key %d)", ch, e->param1); return;
    case event_controller: std::snprintf(out, size, "controller %d (MIDI channel %d)", e->param1, ch); return;
    case event_programchange:
        std::snprintf(out, size, "program change %d (MIDI channel %d)", e->param1, ch);
        return;
    case event_pitchbend: std::snprintf(out, size, "pitch bend (MIDI channel %d)", ch); return;
    case event_meta:
        std::snprintf(out, size, e->param1 == meta_endoftrack ? "end of track" : "meta event %02Xh", e->param1);
        return;
    default: std::snprintf(out, size, "event of kind %u", static_cast<unsigned>(e->type)); return;
    }
}

static void arrive(void* opaque, const event_t*, u32 delta, u64) {
    advance(&static_cast<midistate_t*>(opaque)->time, delta);
}

// The MUS event as the reader gives it.
static void decodemus(const u8* b, musread_event_t* ev) {
    *ev = musread_event_t{};
    ev->type = static_cast<musread_type_t>((b[0] >> mus_typeshift) & mus_typemask);
    ev->channel = b[0] & mus_channelmask;
    switch (ev->type) {
    case musread_release: ev->key = b[1] & mus_keymask; break;
    case musread_play:
        ev->key = b[1] & mus_keymask;
        ev->hasvolume = (b[1] & mus_volumefollows) != 0;
        if (ev->hasvolume) ev->volume = b[2];
        break;
    case musread_pitchwheel: ev->wheel = b[1]; break;
    case musread_system: ev->system = b[1]; break;
    case musread_controller:
        ev->controller = b[1];
        ev->value = b[2];
        break;
    default: break;
    }
}

static void translated(void* opaque, const event_t* e, const u8* mus, int len) {
    auto* st = static_cast<midistate_t*>(opaque);
    checkreport_t* r = st->r;
    const u64 us = st->time.us;
    if (e->type == event_noteoff && e->param2 != 0)
        count(&r->harmless[TONEXLAT_HARMLESS_NOTE_OFF_VELOCITY], us, e->channel & 0x0F);
    if (e->type == event_pitchbend) pitchbend(st, e);
    if (e->type == event_controller && e->param1 == cc_resetcontrollers) {
        channelparams_t* p = &st->params[e->channel & 0x0F];
        closesetting(r, p, e->channel & 0x0F);
        p->rpnmsb = p->rpnlsb = p->nrpnmsb = p->nrpnlsb = parameter_null_part;
        p->nrpn = false;
    }
    if (len == 0) {
        dropped(st, e);
        return;
    }
    if (!st->scorestarted) {
        st->scorestarted = true;
        st->firstmusus = us;
        nameevent(r->silenceendswith, sizeof r->silenceendswith, e);
    }
    musread_event_t ev;
    decodemus(mus, &ev);
    // The score end comes of the end of track, which has no channel.
    if (ev.type != musread_scoreend) st->player->label[ev.channel] = e->channel & 0x0F;
    if (ev.type == musread_scoreend) {
        r->durationus = us;
        // What was being set when the song ends is in force to its end.
        for (int ch = 0; ch < midi_channels; ch++) {
            closesetting(r, &st->params[ch], ch);
            retirebendrange(r, &st->params[ch], ch);
        }
    }
    playevent(st->player, &ev, us, r);
}

/* ---- the converter's messages ---- */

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
    if (startswith(text, len, silent_start_remark)) st->r->silentstart = true;
    st->messages.last ^= 1;
    settext(st->messages.text[st->messages.last], check_text_size, text, len);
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

/* ---- the MIDI file ---- */

static void ignoreevent(void*, const event_t*, u32, u64) {}
static void ignoretranslation(void*, const event_t*, const u8*, int) {}

// The length the whole score would have, converted again without the
// limit; 0 when another fault stops it first. False when memory ran out.
static bool measurescore(callctx_t* outer, const u8* data, std::size_t len, u64* needed) {
    std::size_t full = 0;
    callctx_t cx = callctx_make_inner(outer, nullptr, nullptr);
    const convobserver_t observer{ignoreevent, ignoretranslation, nullptr, &full};
    u8* mus;
    std::size_t muslen;
    const tonexlat_status status = convert_file(&cx, data, len, &observer, &mus, &muslen);
    callctx_end_inner(outer, &cx);
    std::free(mus);
    *needed = full;
    return status != TONEXLAT_OUT_OF_MEMORY;
}

// False when memory ran out; the converted MUS file is left in *mus for
// the report's instrument list.
static bool checkmidi(callctx_t* outer, const u8* data, std::size_t len, checkreport_t* r, u8** mus) {
    auto* st = static_cast<midistate_t*>(scalloc(outer, sizeof(midistate_t)));
    auto* player = st ? static_cast<player_t*>(scalloc(outer, sizeof(player_t))) : nullptr;
    if (!st || !player) {
        std::free(st);
        std::free(player);
        return false;
    }
    st->r = r;
    st->player = player;
    voicecheck_start(&player->voices);
    st->time = starttime(data, len);
    for (channelparams_t& p : st->params) resetparams(&p);
    callctx_t cx = callctx_make_inner(outer, keepmessage, st);
    const convobserver_t observer{arrive, translated, st, nullptr};
    std::size_t muslen;
    r->status = convert_file(&cx, data, len, &observer, mus, &muslen);
    callctx_end_inner(outer, &cx);
    bool ok = r->status != TONEXLAT_OUT_OF_MEMORY;
    if (r->status != TONEXLAT_OK) {
        r->verdict = TONEXLAT_CHECK_FAILED;
        r->silentstart = false;
        setreason(st, r);
        if (std::strcmp(st->messages.text[st->messages.last], too_big_message) == 0) {
            r->toobig = true;
            r->limitpassedus = st->time.us;
            ok = measurescore(outer, data, len, &r->neededbytes);
        }
    } else if (!checkmus(*mus, muslen, nullptr, r)) {
        r->verdict = TONEXLAT_CHECK_FAILED;
    }
    if (r->silentstart) r->silenceus = st->firstmusus;
    std::free(player);
    std::free(st);
    return ok;
}

static bool checkmusfile(callctx_t* cx, const u8* data, std::size_t len, checkreport_t* r) {
    auto* player = static_cast<player_t*>(scalloc(cx, sizeof(player_t)));
    if (!player) return false;
    for (int ch = 0; ch < mus_channels; ch++) player->label[ch] = ch;
    voicecheck_start(&player->voices);
    if (!checkmus(data, len, player, r)) r->verdict = TONEXLAT_CHECK_FAILED;
    std::free(player);
    return true;
}

/* ---- the result as the library gives it ---- */

// Findings in the report's order: the numbered kinds one for each number,
// in the order of the numbers.
static std::size_t riskfindings(const checkreport_t* r, tonexlat_check_finding* out) {
    std::size_t n = 0;
    auto add = [&](int kind, u32 number, const checkcount_t& c) -> tonexlat_check_finding* {
        if (c.count == 0) return nullptr;
        if (!out) {
            n++;
            return nullptr;
        }
        tonexlat_check_finding* f = &out[n++];
        *f = tonexlat_check_finding{};
        f->kind = kind;
        f->number = number;
        f->count = c.count;
        f->timed = kind < TONEXLAT_RISK_INSTRUMENT_ORDER || kind == TONEXLAT_RISK_SILENCE_BEFORE_LOOP;
        f->first_us = f->timed ? c.firstus : 0;
        f->channels = c.channels;
        return f;
    };
    auto addsorted = [&](int kind, const checknumbered_t* list, int used) {
        u32 last = 0;
        for (int done = 0; done < used; done++) {
            const checknumbered_t* next = nullptr;
            for (int i = 0; i < used; i++)
                if ((done == 0 || list[i].number > last) && (!next || list[i].number < next->number))
                    next = &list[i];
            last = next->number;
            if (tonexlat_check_finding* f = add(kind, next->number, next->c)) {
                f->shortest_bytes = next->shortest;
                f->longest_bytes = next->longest;
            }
        }
    };
    for (int kind = 0; kind < check_risk_kinds; kind++) {
        if (kind == TONEXLAT_RISK_CONTROLLERS) {
            for (int c = 0; c < check_midi_controllers; c++) add(kind, static_cast<u32>(c), r->controllers[c]);
        } else if (kind == TONEXLAT_RISK_PERCUSSION_RANGE) {
            for (int key = 0; key < mus_keys; key++) add(kind, static_cast<u32>(key), r->percussionkeys[key]);
        } else if (kind == TONEXLAT_RISK_PARAMETERS) {
            addsorted(kind, r->parameters, r->parametercount);
        } else if (kind == TONEXLAT_RISK_SYSEX) {
            addsorted(kind, r->manufacturers, r->manufacturercount);
        } else if (tonexlat_check_finding* f = add(kind, 0, r->risks[kind])) {
            if (kind == TONEXLAT_RISK_VOICES_OPL2 || kind == TONEXLAT_RISK_VOICES_OPL3) {
                const int mode = kind == TONEXLAT_RISK_VOICES_OPL2 ? 0 : 1;
                for (int version = 0; version < voicecheck_versions; version++) {
                    f->voices_cut[version] = r->voices[mode][version].cut;
                    f->voices_unvoiced[version] = r->voices[mode][version].unvoiced;
                    f->voices_lists_lost[version] = r->voices[mode][version].listslost;
                }
            }
            if (kind == TONEXLAT_RISK_PITCH_BEND_RANGE) {
                f->range_count = r->bendrangecount;
                for (u32 i = 0; i < r->bendrangecount && i < TONEXLAT_CHECK_RANGES; i++)
                    f->ranges_cents[i] = r->bendranges[i];
            }
        }
    }
    return n;
}

static std::size_t harmlessfindings(const checkreport_t* r, tonexlat_check_finding* out) {
    std::size_t n = 0;
    for (int kind = 0; kind < check_harmless_kinds; kind++) {
        const checkcount_t& c = r->harmless[kind];
        if (c.count == 0) continue;
        if (out) {
            out[n] = tonexlat_check_finding{};
            out[n].kind = kind;
            out[n].count = c.count;
            out[n].timed = 1;
            out[n].first_us = c.firstus;
            out[n].channels = c.channels;
        }
        n++;
    }
    return n;
}

static char* copytext(char* at, const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    std::memcpy(at, text, n);
    return at + n;
}

// The result in one block: the record, the findings, the instrument list
// and the texts.
static tonexlat_check_result* packresult(callctx_t* cx, const checkreport_t* r) {
    const std::size_t risks = riskfindings(r, nullptr);
    const std::size_t harmless = harmlessfindings(r, nullptr);
    const bool figures = r->verdict != TONEXLAT_CHECK_FAILED;
    const std::size_t instruments = figures ? r->instrumentcount : 0;
    const std::size_t size = sizeof(tonexlat_check_result) + (risks + harmless) * sizeof(tonexlat_check_finding) +
                             instruments * sizeof(unsigned short) + std::strlen(r->reason) +
                             std::strlen(r->warnings) + std::strlen(r->silenceendswith) + 3;
    auto* block = static_cast<unsigned char*>(smalloc(cx, size));
    if (!block) return nullptr;
    auto* result = reinterpret_cast<tonexlat_check_result*>(block);
    *result = tonexlat_check_result{};
    auto* findings = reinterpret_cast<tonexlat_check_finding*>(block + sizeof *result);
    auto* list = reinterpret_cast<unsigned short*>(findings + risks + harmless);
    char* text = reinterpret_cast<char*>(list + instruments);

    result->file = r->kind;
    result->verdict = r->verdict;
    result->conversion = r->status;
    result->file_bytes = r->filebytes;
    result->reason = text;
    text = copytext(text, r->verdict == TONEXLAT_CHECK_FAILED ? r->reason : "");
    result->warnings = text;
    text = copytext(text, r->warnings);
    result->silence_ends_with = text;
    copytext(text, r->silentstart ? r->silenceendswith : "");
    result->voices_driver = static_cast<tonexlat_render_driver>(r->voicesdriver);
    result->voices_all_drivers = r->alldrivers;
    result->silent_start = r->silentstart;
    result->silence_us = r->silenceus;
    result->too_big = r->toobig;
    result->needed_score_bytes = r->neededbytes;
    result->limit_passed_us = r->limitpassedus;
    if (figures) {
        result->silence_before_loop_us = r->loopsilenceus;
        result->score_bytes = r->scorebytes;
        result->duration_us = r->durationus;
        result->mus_channels = r->channels;
        result->risk_count = risks;
        result->risks = findings;
        riskfindings(r, findings);
        result->harmless_count = harmless;
        result->harmless = findings + risks;
        harmlessfindings(r, findings + risks);
        musreader_t mr;
        if (musread_open_as_played(&mr, r->musfile, r->muslen))
            for (std::size_t i = 0; i < instruments; i++) list[i] = musread_instrument(&mr, static_cast<u16>(i));
    }
    result->instrument_count = instruments;
    result->instruments = list;
    return result;
}

tonexlat_status checksong(callctx_t* cx, const u8* data, std::size_t len, int driver, bool alldrivers,
                          tonexlat_check_result** result) {
    *result = nullptr;
    auto* r = static_cast<checkreport_t*>(scalloc(cx, sizeof(checkreport_t)));
    if (!r) return TONEXLAT_OUT_OF_MEMORY;
    r->filebytes = len;
    r->voicesdriver = driver;
    r->alldrivers = alldrivers;
    u8* mus = nullptr;
    bool ok;
    if (ismusfile(data, len)) {
        r->kind = TONEXLAT_CHECK_MUS;
        ok = checkmusfile(cx, data, len, r);
    } else {
        r->kind = TONEXLAT_CHECK_MIDI;
        ok = checkmidi(cx, data, len, r, &mus);
    }
    if (ok && r->verdict != TONEXLAT_CHECK_FAILED)
        for (const checkcount_t& c : r->risks)
            if (c.count != 0) r->verdict = TONEXLAT_CHECK_RISKS;
    if (ok) *result = packresult(cx, r);
    std::free(mus);
    std::free(r);
    if (!ok) return TONEXLAT_OUT_OF_MEMORY;
    return *result ? TONEXLAT_OK : TONEXLAT_OUT_OF_MEMORY;
}
