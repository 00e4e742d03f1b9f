#include "convert.h"

#include <cstdlib>
#include <cstring>

#include "smalloc.h"
#include "tickmath.h"

/* ---- MUS file format ---- */

constexpr u8 mus_magic[4] = {'M', 'U', 'S', 0x1A};
constexpr std::size_t mus_header_size = 16;

constexpr u8 mus_delayflag = 0x80;
constexpr u8 mus_releasenote = 0x00;
constexpr u8 mus_playnote = 0x10;
constexpr u8 mus_pitchwheel = 0x20;
constexpr u8 mus_systemevent = 0x30;
constexpr u8 mus_changecontroller = 0x40;
constexpr u8 mus_scoreend = 0x60;
constexpr u8 mus_volumefollows = 0x80;

constexpr u8 mus_ctrl_instrument = 0;
constexpr u8 mus_ctrl_bankselect = 1;
constexpr u8 mus_ctrl_modulation = 2;
constexpr u8 mus_ctrl_volume = 3;
constexpr u8 mus_ctrl_pan = 4;
constexpr u8 mus_ctrl_expression = 5;
constexpr u8 mus_ctrl_reverb = 6;
constexpr u8 mus_ctrl_chorus = 7;
constexpr u8 mus_ctrl_sustain = 8;
constexpr u8 mus_ctrl_softpedal = 9;
constexpr u8 mus_sys_soundsoff = 10;
constexpr u8 mus_sys_notesoff = 11;
constexpr u8 mus_sys_mono = 12;
constexpr u8 mus_sys_poly = 13;
constexpr u8 mus_sys_resetctrls = 14;

constexpr int mus_channels = 16;
constexpr int mus_percussion = 15;
constexpr int midi_channels = 16;
constexpr int midi_percussion = 9;
constexpr int percussion_instrument_base = 100;
constexpr int pitchwheel_shift = 6;

constexpr u32 mus_rate = 140;
constexpr u32 default_tempo = 500000;
constexpr u32 tempo_payload_len = 3;
constexpr int meta_sequencer = 0x7F;

static void writeshort(u8* dst, u16 val) {
    dst[0] = static_cast<u8>(val & 0xFF);
    dst[1] = static_cast<u8>(val >> 8);
}

/* ---- score buffer ---- */

constexpr std::size_t score_block_size = 0x10000;
constexpr std::size_t score_max_len = 0xFFFF;
constexpr std::size_t no_position = ~std::size_t{0};
constexpr int varlen_maxbytes = 5;
constexpr u64 max_delay = 0xFFFFFFFF;

struct mustrack_t {
    u8* data;
    std::size_t pos;
    std::size_t lastevent;     // start of the latest event while no delay follows it
    std::size_t lastdelta;     // start of the delay written after the latest event
    std::size_t runningdelta;  // ticks in that delay
};

static int writebytes(mustrack_t* trk, const u8* data, std::size_t len) {
    if (trk->pos + len > score_max_len) {
        std::fputs("writebytes: mus track too big!\n", stderr);
        return 0;
    }
    std::memcpy(trk->data + trk->pos, data, len);
    trk->pos += len;
    return 1;
}

static int writeevent(mustrack_t* trk, const u8* data, std::size_t len) {
    trk->lastevent = trk->pos;
    trk->runningdelta = 0;
    trk->lastdelta = no_position;
    return writebytes(trk, data, len);
}

static int writedelta(mustrack_t* trk, u32 delta) {
    if (delta == 0) {
        std::fputs("writedelta: tried to write 0 delta\n", stderr);
        return 0;
    }
    u64 total = delta;
    if (trk->lastdelta < trk->pos) {
        // Consecutive delays become one: rewrite the open one with the sum.
        total += trk->runningdelta;
        if (total > max_delay) {
            std::fputs("writedelta: delay too long\n", stderr);
            return 0;
        }
        trk->runningdelta = total;
        trk->pos = trk->lastdelta;
    } else {
        if (trk->lastevent >= trk->pos) {
            std::fputs("huh? (track must start with 0time event?\n", stderr);
            return 0;
        }
        trk->data[trk->lastevent] |= mus_delayflag;
        trk->lastevent = no_position;
        trk->lastdelta = trk->pos;
        trk->runningdelta = total;
    }

    u8 enc[varlen_maxbytes];
    int start = varlen_maxbytes;
    u64 rest = total;
    do {
        enc[--start] = static_cast<u8>((rest & 0x7F) | 0x80);
        rest >>= 7;
    } while (rest);
    enc[varlen_maxbytes - 1] &= 0x7F;
    return writebytes(trk, enc + start, static_cast<std::size_t>(varlen_maxbytes - start));
}

/* ---- instrument list ---- */

// Element 0 holds the count n; elements 1..n the instruments.
static u16* patchlist_create() {
    auto* list = static_cast<u16*>(smalloc(sizeof(u16)));
    list[0] = 0;
    return list;
}

static u16* patchlist_add(u16* patchlist, u16 val) {
    u16 n = patchlist[0];
    for (u16 i = 1; i <= n; i++)
        if (patchlist[i] == val) return patchlist;
    patchlist = static_cast<u16*>(srealloc(patchlist, (n + 2u) * sizeof(u16)));
    patchlist[0] = static_cast<u16>(n + 1);
    patchlist[n + 1] = val;
    return patchlist;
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

static double compute_spmc_smpte(unsigned smpte_fps, unsigned mpf, unsigned sndrate) {
    double fps;
    switch (smpte_fps) {
    case 24: fps = 24; break;
    case 25: fps = 25; break;
    case 29: fps = tick_fps_ntsc(); break;
    case 30: fps = 30; break;
    default:
        std::fprintf(stderr, "Unexpected SMPTE timestamp %i\n", smpte_fps);
        fps = 30;
        break;
    }
    return tick_factor_smpte(fps, mpf, sndrate);
}

/* ---- event translation ---- */

struct musevent_t {
    u8 data[4];
    int len;  // 0: the MIDI event gives no MUS event
};

static void setevent(musevent_t* me, u8 first, int len, u8 b1 = 0, u8 b2 = 0) {
    me->data[0] = first;
    me->data[1] = b1;
    me->data[2] = b2;
    me->len = len;
}

static void translatecontroller(const event_t* e, int outchannel, musevent_t* me) {
    const u8 change = static_cast<u8>(mus_changecontroller | outchannel);
    const u8 sys = static_cast<u8>(mus_systemevent | outchannel);
    const u8 value = static_cast<u8>(e->param2);
    switch (e->param1) {
    case 1: setevent(me, change, 3, mus_ctrl_modulation, value); break;
    case 7: setevent(me, change, 3, mus_ctrl_volume, value); break;
    case 10: setevent(me, change, 3, mus_ctrl_pan, value); break;
    case 11: setevent(me, change, 3, mus_ctrl_expression, value); break;
    case 32:
        std::fputs("bank select messages are not well understood\n", stderr);
        setevent(me, change, 3, mus_ctrl_bankselect, value);
        break;
    case 64: setevent(me, change, 3, mus_ctrl_sustain, value); break;
    case 67: setevent(me, change, 3, mus_ctrl_softpedal, value); break;
    case 91: setevent(me, change, 3, mus_ctrl_reverb, value); break;
    case 93: setevent(me, change, 3, mus_ctrl_chorus, value); break;
    case 120: setevent(me, sys, 2, mus_sys_soundsoff); break;
    case 121: setevent(me, sys, 2, mus_sys_resetctrls); break;
    case 123: setevent(me, sys, 2, mus_sys_notesoff); break;
    case 126: setevent(me, sys, 2, mus_sys_mono); break;
    case 127: setevent(me, sys, 2, mus_sys_poly); break;
    default:
        std::fprintf(stderr, "don't know how to translate controller event %i\n", e->param1);
        break;
    }
}

struct convstate_t {
    const midi_t* song;
    double spmc;
    int velocitycache[mus_channels];
    u16* patchlist;
    int foundend;
};

static void translatemeta(const event_t* e, convstate_t* st, musevent_t* me) {
    switch (e->param1) {
    case meta_tempo:
        if (st->song->smpte_fps != 0) {
            std::fputs("ignoring meta event tempo on SMPTE midi file\n", stderr);
        } else if (e->len != tempo_payload_len) {
            std::fprintf(stderr, "abnormal tempo event of length %u (not 3)\n", e->len);
        } else {
            u32 tempo = (u32{e->data[0]} << 16) | (u32{e->data[1]} << 8) | e->data[2];
            st->spmc = compute_spmc_normal(static_cast<unsigned>(st->song->timing), tempo, mus_rate);
        }
        break;
    case meta_endoftrack:
        setevent(me, mus_scoreend, 1);
        st->foundend = 1;
        break;
    case meta_sequencer:
        std::fputs("meta sequencer event not understood\n", stderr);
        break;
    default:
        std::fputs("unneeded meta event stripped\n", stderr);
        break;
    }
}

static void translateevent(const event_t* e, int outchannel, convstate_t* st, musevent_t* me) {
    const u8 key = static_cast<u8>(e->param1);
    switch (e->type) {
    case event_noteoff:
        if (e->param2 != 0) std::fputs("non-zero noteoff velocity lost\n", stderr);
        setevent(me, static_cast<u8>(mus_releasenote | outchannel), 2, key);
        break;
    case event_noteon: {
        const u8 play = static_cast<u8>(mus_playnote | outchannel);
        const int velocity = e->param2;
        if (velocity == 0) {
            setevent(me, static_cast<u8>(mus_releasenote | outchannel), 2, key);
            break;
        }
        if (velocity == st->velocitycache[outchannel]) {
            setevent(me, play, 2, key);
        } else {
            setevent(me, play, 3, static_cast<u8>(key | mus_volumefollows), static_cast<u8>(velocity));
            st->velocitycache[outchannel] = velocity;
        }
        if (e->channel == midi_percussion)
            st->patchlist = patchlist_add(st->patchlist, static_cast<u16>(key + percussion_instrument_base));
        break;
    }
    case event_noteaftertouch:
        std::fputs("note aftertouch event lost\n", stderr);
        break;
    case event_controller:
        translatecontroller(e, outchannel, me);
        break;
    case event_programchange:
        if (outchannel == mus_percussion)
            std::fputs("Unexpected program change on percussion channel\n", stderr);
        else
            st->patchlist = patchlist_add(st->patchlist, static_cast<u16>(e->param1));
        setevent(me, static_cast<u8>(mus_changecontroller | outchannel), 3, mus_ctrl_instrument,
                 static_cast<u8>(e->param1));
        break;
    case event_channelaftertouch:
        std::fputs("channel aftertouch event lost\n", stderr);
        break;
    case event_pitchbend:
        setevent(me, static_cast<u8>(mus_pitchwheel | outchannel), 2,
                 static_cast<u8>((e->param2 * 128 + e->param1) >> pitchwheel_shift));
        break;
    case event_meta:
        translatemeta(e, st, me);
        break;
    case event_sysex:
    case event_sysex_div:
        std::fputs("sysex event lost\n", stderr);
        break;
    default:
        std::fputs("unknown event in midi file? (should not happen)\n", stderr);
        break;
    }
}

// Checks made before anything is set up; 0 after printing why the song is refused.
static int convertible(const midi_t* m) {
    if (m->mode == 1 || m->mode == 2) {
        std::fprintf(stderr, "convert_midi: can't render mode %i\n", m->mode);
        return 0;
    }
    if (m->mode != 0) {
        std::fprintf(stderr, "convert_midi: bad midi mode %i\n", m->mode);
        return 0;
    }
    if (m->timing == 0) {
        std::fputs("convert_midi: time division of 0 ticks\n", stderr);
        return 0;
    }
    return 1;
}

// Walks the first track into trk; 0 after printing why it failed.
static int translatetrack(convstate_t* st, mustrack_t* trk) {
    int channelmaps[midi_channels];
    for (int& c : channelmaps) c = -1;
    channelmaps[midi_percussion] = mus_percussion;
    int chnext = 0;
    double error = 0.0;

    const track_t* currtrack = &st->song->tracks[0];
    for (u32 eventnumber = 0; !st->foundend && eventnumber < currtrack->numevents; eventnumber++) {
        const event_t* currevent = &currtrack->events[eventnumber];

        double eventdelta = tick_scale(currevent->delta, st->spmc);
        u32 musclocks;
        if (!tick_whole(eventdelta, error, &musclocks)) {
            std::fputs("convert_midi: delay too long\n", stderr);
            return 0;
        }
        if (musclocks != 0) {
            if (!writedelta(trk, musclocks)) return 0;
            error = tick_sub(error, musclocks);
        }

        musevent_t me{};
        const int midich = currevent->channel;
        int unusechannel = -1;
        if (channelmaps[midich] == -1) {
            channelmaps[midich] = unusechannel = chnext++;
        }
        translateevent(currevent, channelmaps[midich], st, &me);

        if (me.len != 0) {
            if (!writeevent(trk, me.data, static_cast<std::size_t>(me.len))) return 0;
        } else if (unusechannel != -1 && midich != midi_percussion) {
            // The channel produced nothing: give its number to the next one that does.
            channelmaps[midich] = -1;
            chnext--;
        }
        error = tick_add(error, eventdelta);
    }
    if (!st->foundend) {
        std::fputs("ran out of events without end of track\n", stderr);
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

// Lays out header, sorted instrument list and score in one new block.
static u8* buildfile(convstate_t* st, const mustrack_t* trk, std::size_t* outlen) {
    patchlist_sort(st->patchlist);
    const u16 instruments = st->patchlist[0];
    const std::size_t scorestart = mus_header_size + 2u * instruments;
    *outlen = scorestart + trk->pos;
    auto* out = static_cast<u8*>(smalloc(*outlen));
    std::memcpy(out, mus_magic, sizeof mus_magic);
    writeshort(out + 4, static_cast<u16>(trk->pos));
    writeshort(out + 6, static_cast<u16>(scorestart));
    writeshort(out + 8, primarychannels(st));
    writeshort(out + 10, 0);
    writeshort(out + 12, instruments);
    writeshort(out + 14, 0);
    for (u16 i = 0; i < instruments; i++) writeshort(out + mus_header_size + 2u * i, st->patchlist[i + 1]);
    std::memcpy(out + scorestart, trk->data, trk->pos);
    return out;
}

int convert_midi_mem(const midi_t* m, u8** out, std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    if (!convertible(m)) return 0;

    convstate_t st{};
    st.song = m;
    st.patchlist = patchlist_create();
    mustrack_t trk{static_cast<u8*>(smalloc(score_block_size)), 0, no_position, no_position, 0};
    if (m->smpte_fps != 0)
        st.spmc = compute_spmc_smpte(static_cast<unsigned>(m->smpte_fps),
                                     static_cast<unsigned>(m->timing), mus_rate);
    else
        st.spmc = compute_spmc_normal(static_cast<unsigned>(m->timing), default_tempo, mus_rate);

    int ok = translatetrack(&st, &trk);
    if (ok) *out = buildfile(&st, &trk, outlen);
    std::free(st.patchlist);
    std::free(trk.data);
    return ok;
}

int convert_midi(const midi_t* m, std::FILE* outf) {
    u8* file;
    std::size_t len;
    if (!convert_midi_mem(m, &file, &len)) return 0;
    std::fwrite(file, 1, len, outf);
    std::free(file);
    return 1;
}
