#include "musout/convert.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/musformat.h"
#include "base/smalloc.h"
#include "midiin/filemerge.h"
#include "musout/tickmath.h"

constexpr int midi_channels = 16;
constexpr int midi_percussion = 9;
constexpr int pitchwheel_shift = 6;

constexpr u32 default_tempo = 500000;
constexpr u32 tempo_payload_len = 3;

static void writeshort(u8* dst, u16 val) {
    dst[0] = static_cast<u8>(val & 0xFF);
    dst[1] = static_cast<u8>(val >> 8);
}

/* ---- score buffer ---- */

// A MUS event of up to three bytes, the first in the low eight bits: a
// value the converter's loop can keep in a register.
struct musevent_t {
    u32 bytes;
    int len;  // 0: the MIDI event gives no MUS event
};

static musevent_t musevent(u8 first, int len, u8 b1 = 0, u8 b2 = 0) {
    return musevent_t{u32{first} | u32{b1} << 8 | u32{b2} << 16, len};
}

// The event's bytes in order, at out (room for four): on a little-endian
// machine, the word as it lies in memory.
QUICK_INLINE static void putmusbytes(const musevent_t& me, u8* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &me.bytes, sizeof me.bytes);
    } else {
        for (std::size_t i = 0; i < sizeof me.bytes; i++) out[i] = static_cast<u8>(me.bytes >> (8 * i));
    }
}


constexpr std::size_t score_block_size = 0x10000;
constexpr std::size_t no_position = ~std::size_t{0};

// The score is written this far into its block, where the header and the
// longest instrument list fit before it (programs 0-127 and percussion keys
// 0-127 + 100), so that the file is laid out in the same block at the end,
// without a second block for the whole file.
constexpr std::size_t midi_keys = 128;
constexpr std::size_t header_room = mus_header_size + 2 * (mus_percussion_instrument_base + midi_keys);

struct mustrack_t {
    callctx_t* cx;
    bool measuring;  // past the limit, bytes are counted and not kept
    u8* block;  // what was allocated: header_room bytes, then the score
    u8* data;   // the score
    std::size_t pos;
    std::size_t delaystart;    // where the latest delay starts
    std::size_t delayend;      // and where it ends: at pos while nothing follows it
    std::size_t runningdelta;  // ticks in that delay
    u64 leadingdelay;          // ticks before the first event, not yet written
    // An event that would end past this takes the general path: the score's
    // limit, or 0 while a delay before the first event waits to be written,
    // so that the loop tests for both at once.
    std::size_t quicklimit;
    // Start of the latest event; no_position before the first. Not beside
    // pos: the two stores of each event would be made one of a vector.
    std::size_t lastevent;
};

static int writebytes(mustrack_t* trk, const u8* data, std::size_t len) {
    std::size_t kept = len;
    if (trk->pos + len > mus_score_max_len) {
        if (!trk->measuring) {
            say(trk->cx, "writebytes: mus track too big!\n");
            return 0;
        }
        kept = trk->pos < mus_score_max_len ? mus_score_max_len - trk->pos : 0;
    }
    // A few bytes at a time: a loop, where a call of memcpy would cost more
    // than the copy.
    u8* out = trk->data + trk->pos;
    for (std::size_t i = 0; i < kept; i++) out[i] = data[i];
    trk->pos += len;
    return 1;
}

// Room in the block after the score's 65,535 bytes: the few bytes of an
// event or a delay go in as one store wherever they fit the score.
constexpr std::size_t score_slack = 8;

// Stores the first `len` bytes of `bytes` at the end of the score, with one
// store of all N where they fit it; past the limit, as writebytes does.
template <std::size_t N>
static int putbytes(mustrack_t* trk, const u8 (&bytes)[N], std::size_t len) {
    static_assert(N <= score_slack);
    if (trk->pos + len > mus_score_max_len) return writebytes(trk, bytes, len);
    std::memcpy(trk->data + trk->pos, bytes, N);
    trk->pos += len;
    return 1;
}

// Seven bits a byte, most significant first, from enc[0]; gives the length.
QUICK_INLINE static std::size_t encodedelay(u64 ticks, u8 (&enc)[score_slack]) {
    constexpr int digit_bits = 7;
    if (ticks <= 0x7F) {  // most delays
        enc[0] = static_cast<u8>(ticks);
        return 1;
    }
    std::size_t n = 1;
    while (n < mus_delay_maxbytes && (ticks >> (digit_bits * n)) != 0) n++;
    for (std::size_t i = 0; i < n; i++)
        enc[i] = static_cast<u8>(((ticks >> (digit_bits * (n - 1 - i))) & 0x7F) | (i + 1 < n ? mus_varlen_more : 0));
    return n;
}

// A delay rides on the event before it, so the time before the first event
// is carried by a release of key 0 on that event's channel: a release of a
// key that is not sounding does nothing in the players.
static int writeleadingdelay(mustrack_t* trk, u8 firstdescriptor) {
    const u8 channel = firstdescriptor & mus_channelmask;
    const u8 release[2] = {static_cast<u8>(mus_releasenote | mus_delayflag | channel), 0};
    if (!writebytes(trk, release, sizeof release)) return 0;
    u8 enc[score_slack] = {};
    if (!writebytes(trk, enc, encodedelay(trk->leadingdelay, enc))) return 0;
    sayf(trk->cx, "leading delay of %lu ticks kept with a silent release\n",
         static_cast<unsigned long>(trk->leadingdelay));
    trk->leadingdelay = 0;
    trk->quicklimit = mus_score_max_len;
    return 1;
}

GENERAL_PATH static int writeevent_general(mustrack_t* trk, musevent_t me) {
    if (trk->leadingdelay != 0 && !writeleadingdelay(trk, static_cast<u8>(me.bytes))) return 0;
    trk->lastevent = trk->pos;
    u8 data[4];
    putmusbytes(me, data);
    return writebytes(trk, data, static_cast<std::size_t>(me.len));
}

QUICK_INLINE static int writeevent(mustrack_t* trk, const musevent_t& me) {
    const auto len = static_cast<std::size_t>(me.len);
    if (trk->pos + len > trk->quicklimit) return writeevent_general(trk, me);
    trk->lastevent = trk->pos;
    // All four bytes: the block has room for them.
    putmusbytes(me, trk->data + trk->pos);
    trk->pos += len;
    return 1;
}

QUICK_INLINE static int writedelta(mustrack_t* trk, u32 delta) {
    if (delta == 0) {
        say(trk->cx, "writedelta: tried to write 0 delta\n");
        return 0;
    }
    u64 total = delta;
    if (trk->delayend == trk->pos) {
        // Consecutive delays become one: rewrite the open one with the sum.
        total += trk->runningdelta;
        if (total > mus_delay_max) {
            say(trk->cx, "writedelta: delay too long\n");
            return 0;
        }
        trk->runningdelta = total;
        trk->pos = trk->delaystart;
    } else if (trk->lastevent < mus_score_max_len) {  // most delays: after an event that is kept
        trk->data[trk->lastevent] |= mus_delayflag;
        trk->delaystart = trk->pos;
        trk->runningdelta = total;
    } else if (trk->lastevent == no_position) {
        // No event yet: the delay waits for the first one.
        total += trk->leadingdelay;
        if (total > mus_delay_max) {
            say(trk->cx, "writedelta: delay too long\n");
            return 0;
        }
        trk->leadingdelay = total;
        trk->quicklimit = 0;
        return 1;
    } else {  // after an event past the limit, only counted
        trk->delaystart = trk->pos;
        trk->runningdelta = total;
    }

    if (total <= 0x7F && trk->pos < mus_score_max_len) {  // most delays: one byte
        trk->data[trk->pos++] = static_cast<u8>(total);
    } else {
        u8 enc[score_slack] = {};
        if (!putbytes(trk, enc, encodedelay(total, enc))) return 0;
    }
    trk->delayend = trk->pos;
    return 1;
}

/* ---- instrument list ---- */

// Element 0 holds the count n; elements 1..n the instruments.
static u16* patchlist_create(callctx_t* cx) {
    auto* list = static_cast<u16*>(smalloc(cx, sizeof(u16)));
    if (list) list[0] = 0;
    return list;
}

// Returns 0 when memory ran out; the list stays as it was.
GENERAL_PATH static int patchlist_add(callctx_t* cx, u16** patchlist, u16 val) {
    u16 n = (*patchlist)[0];
    for (u16 i = 1; i <= n; i++)
        if ((*patchlist)[i] == val) return 1;
    auto* grown = static_cast<u16*>(srealloc(cx, *patchlist, (n + 2u) * sizeof(u16)));
    if (!grown) return 0;
    grown[0] = static_cast<u16>(n + 1);
    grown[n + 1] = val;
    *patchlist = grown;
    return 1;
}

static int patchlist_cmp(const void* s1, const void* s2) {
    return static_cast<int>(*static_cast<const u16*>(s1)) -
           static_cast<int>(*static_cast<const u16*>(s2));
}

static void patchlist_sort(u16* patchlist) {
    std::qsort(patchlist + 1, patchlist[0], sizeof(u16), patchlist_cmp);
}

/* ---- tick conversion ---- */

static double compute_spmc_normal(unsigned mpq, unsigned tempo, unsigned sndrate) {
    return tick_factor_normal(mpq, tempo, sndrate);
}

static double compute_spmc_smpte(callctx_t* cx, unsigned smpte_fps, unsigned mpf,
                                 unsigned sndrate) {
    double fps;
    switch (smpte_fps) {
    case 24: fps = 24; break;
    case 25: fps = 25; break;
    case 29: fps = tick_fps_ntsc(); break;
    case 30: fps = 30; break;
    default:
        sayf(cx, "Unexpected SMPTE timestamp %i\n", smpte_fps);
        fps = 30;
        break;
    }
    return tick_factor_smpte(fps, mpf, sndrate);
}

/* ---- event translation ---- */

QUICK_INLINE static musevent_t translatecontroller(callctx_t* cx, int controller, int param, int outchannel) {
    const u8 change = static_cast<u8>(mus_changecontroller | outchannel);
    const u8 sys = static_cast<u8>(mus_systemevent | outchannel);
    const u8 value = static_cast<u8>(param);
    switch (controller) {
    case 1: return musevent(change, 3, mus_ctrl_modulation, value);
    case 7: return musevent(change, 3, mus_ctrl_volume, value);
    case 10: return musevent(change, 3, mus_ctrl_pan, value);
    case 11: return musevent(change, 3, mus_ctrl_expression, value);
    case 32:
        say(cx, "bank select messages are not well understood\n");
        return musevent(change, 3, mus_ctrl_bankselect, value);
    case 64: return musevent(change, 3, mus_ctrl_sustain, value);
    case 67: return musevent(change, 3, mus_ctrl_softpedal, value);
    case 91: return musevent(change, 3, mus_ctrl_reverb, value);
    case 93: return musevent(change, 3, mus_ctrl_chorus, value);
    case 120: return musevent(sys, 2, mus_sys_soundsoff);
    case 121: return musevent(sys, 2, mus_sys_resetctrls);
    case 123: return musevent(sys, 2, mus_sys_notesoff);
    case 126: return musevent(sys, 2, mus_sys_mono);
    case 127: return musevent(sys, 2, mus_sys_poly);
    default:
        saynumber(cx, "don't know how to translate controller event ", controller, "\n");
        return musevent_t{};
    }
}

// The instruments that a file's events can name, programs 0-127 and
// percussion keys 0-127 + 100, one bit each: a note on the percussion
// channel checks its key with one look.
constexpr u32 marked_instruments = 256;
constexpr u32 bits_a_word = 64;

// Most delays recur, and the factor changes only with the tempo: the last
// scaled value of each slot's delta is kept while the factor stays, and a
// later event with the same delta takes it instead of scaling. A new
// factor empties the memo; where it is the same as before, the values
// scaled again are the same, and admitting one again changes nothing.
constexpr u32 scale_memo_slots = 64;
struct scalememo_t {
    u32 delta[scale_memo_slots];  // slot i's delta; i + 1 (never slot i's) when empty
    double value[scale_memo_slots];
};

static void scalememo_init(scalememo_t* m) {
    for (u32 i = 0; i < scale_memo_slots; i++) m->delta[i] = i + 1;
}

struct convstate_t {
    callctx_t* cx;
    const midi_t* song;
    double spmc;      // set by setfactor alone
    scalememo_t memo;  // of deltas scaled by spmc
    int velocitycache[mus_channels];
    u16* patchlist;
    u64 listed[marked_instruments / bits_a_word];  // bit v: instrument v is in patchlist
    int foundend;
};

static void setfactor(convstate_t* st, double spmc) {
    st->spmc = spmc;
    scalememo_init(&st->memo);
}

// Returns 0 when memory ran out. Compiled into the loop: a percussion note
// comes this way, and its instrument is nearly always listed already.
QUICK_INLINE static int addinstrument(convstate_t* st, u16 val) {
    if (val >= marked_instruments) return patchlist_add(st->cx, &st->patchlist, val);
    u64* word = &st->listed[val / bits_a_word];
    const u64 bit = u64{1} << (val % bits_a_word);
    if (*word & bit) return 1;
    if (!patchlist_add(st->cx, &st->patchlist, val)) return 0;
    *word |= bit;
    return 1;
}

// The event comes as a copy, so that the converter's own need not be in memory.
static musevent_t translatemeta(const event_t e, convstate_t* st) {
    switch (e.param1) {
    case meta_tempo:
        if (st->song->smpte_fps != 0) {
            say(st->cx, "ignoring meta event tempo on SMPTE midi file\n");
        } else if (e.len != tempo_payload_len) {
            sayf(st->cx, "abnormal tempo event of length %u (not 3)\n", e.len);
        } else {
            u32 tempo = (u32{e.data[0]} << 16) | (u32{e.data[1]} << 8) | e.data[2];
            setfactor(st, compute_spmc_normal(static_cast<unsigned>(st->song->timing), tempo, mus_ticks_per_second));
        }
        break;
    case meta_endoftrack:
        st->foundend = 1;
        return musevent(mus_scoreend, 1);
    case meta_sequencer:
        say(st->cx, "meta sequencer event not understood\n");
        break;
    default:
        say(st->cx, "unneeded meta event stripped\n");
        break;
    }
    return musevent_t{};
}

// A note off or on.
QUICK_INLINE static bool translatenote(const event_t* e, int outchannel, convstate_t* st, musevent_t* me) {
    const u8 key = static_cast<u8>(e->param1);
    const int velocity = e->param2;
    if (e->type == event_noteoff) {
        if (velocity != 0) say(st->cx, "non-zero noteoff velocity lost\n");
        *me = musevent(static_cast<u8>(mus_releasenote | outchannel), 2, key);
        return true;
    }
    if (velocity == 0) {
        *me = musevent(static_cast<u8>(mus_releasenote | outchannel), 2, key);
        return true;
    }
    const u8 play = static_cast<u8>(mus_playnote | outchannel);
    if (velocity == st->velocitycache[outchannel]) {
        *me = musevent(play, 2, key);
    } else {
        *me = musevent(play, 3, static_cast<u8>(key | mus_volumefollows), static_cast<u8>(velocity));
        st->velocitycache[outchannel] = velocity;
    }
    if (e->channel == midi_percussion) return addinstrument(st, static_cast<u16>(key + mus_percussion_instrument_base));
    return true;
}

// The MUS event of e, or one of length 0; false when memory ran out. The
// notes, most of any song, come first: a branch for them is cheaper than a
// jump through the table of every kind.
QUICK_INLINE static bool translateevent(const event_t* e, int outchannel, convstate_t* st, musevent_t* me) {
    if (e->type == event_noteoff || e->type == event_noteon) return translatenote(e, outchannel, st, me);
    *me = musevent_t{};
    switch (e->type) {
    case event_noteoff:
    case event_noteon:
        break;
    case event_noteaftertouch:
        say(st->cx, "note aftertouch event lost\n");
        break;
    case event_controller:
        *me = translatecontroller(st->cx, e->param1, e->param2, outchannel);
        break;
    case event_programchange:
        *me = musevent(static_cast<u8>(mus_changecontroller | outchannel), 3, mus_ctrl_instrument,
                       static_cast<u8>(e->param1));
        if (outchannel == mus_percussion)
            say(st->cx, "Unexpected program change on percussion channel\n");
        else
            return addinstrument(st, static_cast<u16>(e->param1));
        break;
    case event_channelaftertouch:
        say(st->cx, "channel aftertouch event lost\n");
        break;
    case event_pitchbend:
        *me = musevent(static_cast<u8>(mus_pitchwheel | outchannel), 2,
                       static_cast<u8>((e->param2 * 128 + e->param1) >> pitchwheel_shift));
        break;
    case event_meta:
        *me = translatemeta(*e, st);
        break;
    case event_sysex:
    case event_sysex_div:
        say(st->cx, "sysex event lost\n");
        break;
    default:
        say(st->cx, "unknown event in midi file? (should not happen)\n");
        break;
    }
    return true;
}

// The mode checks made before anything is set up; 0 after saying why the
// song is refused.
static int singletrack(callctx_t* cx, const midi_t* m) {
    if (m->mode == format_simultaneous || m->mode == format_sequential) {
        sayf(cx, "convert_midi: can't render mode %i\n", m->mode);
        return 0;
    }
    if (m->mode != format_single) {
        sayf(cx, "convert_midi: bad midi mode %i\n", m->mode);
        return 0;
    }
    return 1;
}

// A value scaled anew is admitted to the clock before it is stepped with.
QUICK_INLINE static double scaled(scalememo_t* m, tickclock_t* clock, u32 delta, double spmc) {
    const u32 i = delta % scale_memo_slots;
    if (m->delta[i] != delta) {
        m->delta[i] = delta;
        m->value[i] = tick_scale(delta, spmc);
        tickclock_admit(clock, m->value[i]);
    }
    return m->value[i];
}

// The two kinds of source: any, through its function; and a scanned file's
// tracks, whose decoding and merge are compiled into the loop below.
static int nextevent(eventsource_t* source, event_t* e, u32* delta) {
    const event_t* given;
    if (!source->next(source->opaque, &given, delta)) return 0;
    *e = *given;
    return 1;
}

// The merge's last event is the merged track's end of track, after which
// the loop asks for no more: until then the merge has one left.
QUICK_INLINE static int nextevent(filemerge_t* merge, event_t* e, u32* delta) {
    filemerge_take(merge, e, delta);
    return 1;
}

// The event as an observer is shown it: the merge leaves the payload of a
// channel event as it was (filemerge_take), and a channel event has none.
static event_t shownevent(const event_t& e) {
    event_t shown = e;
    if (static_cast<u32>(shown.type) <= event_pitchbend) {
        shown.len = 0;
        shown.data = nullptr;
    }
    return shown;
}

// A MIDI channel without a MUS channel yet, in the converter's map: the
// bit above the channel that it would take.
constexpr int unmapped_channel = 0x100;

// Gives the MIDI channel `midich` the MUS channel `channel`, the next free
// one, which each channel still unmapped would now take the one after.
static void mapchannel(int (&channelmaps)[midi_channels], int midich, int channel) {
    channelmaps[midich] = channel;
    for (int& c : channelmaps)
        if (c & unmapped_channel) c = unmapped_channel | (channel + 1);
}

// Walks the source's events into trk; 0 after saying why it failed.
// Compiled apart for a conversion with an observer and one without, so that
// without one the event and its translation need never be in memory: the
// observer alone is given their addresses.
template <typename Source, bool observed>
static int translatetrack(convstate_t* st, Source* source, const convobserver_t* observer,
                          mustrack_t* trk) {
    // The MUS channel of each MIDI channel; for one that has none yet, the
    // channel it would take, marked: an event's channel is one look either way.
    int channelmaps[midi_channels];
    for (int& c : channelmaps) c = unmapped_channel;
    channelmaps[midi_percussion] = mus_percussion;
    tickclock_t clock;
    tickclock_start(&clock);
    // 0 while -1 < error < 1, else 1: or-ed with the delta, so that one
    // test tells whether a step is needed.
    u32 overonetick = 0;
    u64 tick = 0;

    // The source's state is a copy of the loop's own, which the compiler
    // can keep in registers; the source is done with when the loop ends.
    Source events = *source;
    event_t current{};  // set whole: the merge leaves a channel event's payload as it was
    u32 delta;
    while (nextevent(&events, &current, &delta)) {
        // On the previous event's tick no time passes whatever the factor, so
        // while the carried fraction is below one tick it takes no arithmetic.
        // Skipping a step of delta 0 leaves the error as the step would:
        // error + 0 is error, as the error is never -0 (it starts at +0,
        // the scaled deltas are never negative, and a sum that cancels to
        // zero is +0).
        u32 musclocks = 0;
        if ((delta | overonetick) != 0) {
            u32 whole;  // kept apart, so that musclocks can stay in a register
            if (!tickclock_step(&clock, scaled(&st->memo, &clock, delta, st->spmc), &whole)) {
                say(st->cx, "convert_midi: delay too long\n");
                return 0;
            }
            musclocks = whole;
            overonetick = std::fabs(clock.error) < 1.0 ? 0 : 1;
        }
        if (observed) {
            const event_t shown = shownevent(current);
            observer->arrive(observer->opaque, &shown, delta, tick + musclocks);
        }
        if (musclocks != 0) {
            if (!writedelta(trk, musclocks)) return 0;
            tick += musclocks;
        }

        // A MIDI channel takes the next MUS channel with its first MUS
        // event: one whose events are all dropped leaves the number to the
        // next channel. An event that gives none uses its channel for nothing.
        musevent_t me;
        const int midich = current.channel;
        const int mapped = channelmaps[midich];
        const int outchannel = mapped & mus_channelmask;  // the mark lies above its four bits
        if (!translateevent(&current, outchannel, st, &me)) return 0;
        if (observed) {
            const event_t shown = shownevent(current);
            u8 made[4];
            putmusbytes(me, made);
            observer->translated(observer->opaque, &shown, made, me.len);
        }

        if (me.len != 0) {
            if (mapped & unmapped_channel) mapchannel(channelmaps, midich, outchannel);
            if (!writeevent(trk, me)) return 0;
        }
        // The end of track, a meta event, ends the score: the events after
        // it are not looked at.
        if (current.type == event_meta && st->foundend) break;
    }
    if (!st->foundend) {
        say(st->cx, "ran out of events without end of track\n");
        return 0;
    }
    return 1;
}

static u16 primarychannels(const convstate_t* st) {
    u16 count = 0;
    for (int i = 0; i < mus_percussion; i++)
        if (st->velocitycache[i] != 0) count++;
    return count;
}

// Writes the header and the sorted instrument list; `out` has room for them.
static void writeheader(const convstate_t* st, std::size_t scorelen, u8* out) {
    const u16 instruments = st->patchlist[0];
    std::memcpy(out, mus_magic, sizeof mus_magic);
    writeshort(out + mus_off_scorelen, static_cast<u16>(scorelen));
    writeshort(out + mus_off_scorestart, static_cast<u16>(mus_header_size + 2u * instruments));
    writeshort(out + mus_off_primary, primarychannels(st));
    writeshort(out + mus_off_secondary, 0);
    writeshort(out + mus_off_instruments, instruments);
    writeshort(out + mus_off_reserved, 0);
    for (u16 i = 0; i < instruments; i++) writeshort(out + mus_header_size + 2u * i, st->patchlist[i + 1]);
}

// Lays out header, sorted instrument list and score at the start of the
// score's block, which the caller then owns; null when memory ran out.
static u8* buildfile(convstate_t* st, mustrack_t* trk, std::size_t* outlen) {
    patchlist_sort(st->patchlist);
    const std::size_t scorestart = mus_header_size + 2u * st->patchlist[0];
    const std::size_t len = scorestart + trk->pos;
    u8* out;
    if (scorestart <= header_room) {
        std::memmove(trk->block + scorestart, trk->data, trk->pos);
        out = trk->block;
        trk->block = trk->data = nullptr;
        // Giving back the unused end of the block cannot fail in a way that matters.
        if (auto* fitted = static_cast<u8*>(std::realloc(out, len))) out = fitted;
    } else {
        // Only events made in memory with data bytes above 127 list more.
        out = static_cast<u8*>(smalloc(st->cx, len));
        if (!out) return nullptr;
        std::memcpy(out + scorestart, trk->data, trk->pos);
    }
    writeheader(st, trk->pos, out);
    *outlen = len;
    return out;
}

template <typename Source>
static int convertsource(callctx_t* cx, const midi_t* m, Source* source, const convobserver_t* observer,
                         u8** out, std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    if (m->timing == 0) {
        say(cx, "convert_midi: time division of 0 ticks\n");
        return 0;
    }

    convstate_t st{};
    st.cx = cx;
    st.song = m;
    st.patchlist = patchlist_create(cx);
    mustrack_t trk{cx, observer && observer->fullscorelen, nullptr, nullptr, 0, 0, no_position, 0, 0,
                   mus_score_max_len, no_position};
    if (st.patchlist) trk.block = static_cast<u8*>(smalloc(cx, header_room + score_block_size + score_slack));
    if (trk.block) trk.data = trk.block + header_room;
    int ok = trk.data != nullptr;
    if (ok) {
        if (m->smpte_fps != 0)
            setfactor(&st, compute_spmc_smpte(cx, static_cast<unsigned>(m->smpte_fps),
                                              static_cast<unsigned>(m->timing), mus_ticks_per_second));
        else
            setfactor(&st, compute_spmc_normal(static_cast<unsigned>(m->timing), default_tempo, mus_ticks_per_second));
        ok = observer ? translatetrack<Source, true>(&st, source, observer, &trk)
                      : translatetrack<Source, false>(&st, source, observer, &trk);
    }
    if (ok && trk.pos > mus_score_max_len) {
        *observer->fullscorelen = trk.pos;
        say(cx, "writebytes: mus track too big!\n");
        ok = 0;
    }
    if (ok) {
        *out = buildfile(&st, &trk, outlen);
        ok = *out != nullptr;
    }
    std::free(st.patchlist);
    std::free(trk.block);
    return ok;
}

int convert_events_mem(callctx_t* cx, const midi_t* m, eventsource_t source,
                       const convobserver_t* observer, u8** out, std::size_t* outlen) {
    return convertsource(cx, m, &source, observer, out, outlen);
}

struct trackwalk_t {
    const track_t* track;
    u32 next;
};

static int nextintrack(void* opaque, const event_t** e, u32* delta) {
    auto* walk = static_cast<trackwalk_t*>(opaque);
    if (walk->next >= walk->track->numevents) return 0;
    *e = &walk->track->events[walk->next++];
    *delta = (*e)->delta;
    return 1;
}

int convert_single_mem(callctx_t* cx, const midi_t* m, eventsource_t source,
                       const convobserver_t* observer, u8** out, std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    if (!singletrack(cx, m)) return 0;
    return convert_events_mem(cx, m, source, observer, out, outlen);
}

int convert_scan_mem(callctx_t* cx, const songscan_t* scan, const convobserver_t* observer, u8** out,
                     std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    // The converter looks only at the division of this song.
    midi_t timing{};
    timing.mode = scan->mode;
    timing.smpte_fps = scan->smpte_fps;
    timing.timing = scan->timing;
    const bool merged = scan->mode == format_simultaneous;
    if (!merged && !singletrack(cx, &timing)) return 0;
    filemerge_t merge;
    if (!filemerge_open(cx, &merge, scan, merged ? scan->numtracks : 1)) return 0;
    const int ok = convertsource(cx, &timing, &merge, observer, out, outlen);
    filemerge_close(&merge);
    return ok;
}

int convert_midi_mem(callctx_t* cx, const midi_t* m, u8** out, std::size_t* outlen) {
    trackwalk_t walk{&m->tracks[0], 0};
    return convert_single_mem(cx, m, eventsource_t{nextintrack, &walk}, nullptr, out, outlen);
}

int convert_midi(callctx_t* cx, const midi_t* m, std::FILE* outf) {
    u8* file;
    std::size_t len;
    if (!convert_midi_mem(cx, m, &file, &len)) return 0;
    std::fwrite(file, 1, len, outf);
    std::free(file);
    return 1;
}
