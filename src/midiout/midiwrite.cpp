#include "midiout/midiwrite.h"

#include <cstdlib>
#include <cstring>

#include "base/musformat.h"
#include "musin/musread.h"
#include "musin/musremark.h"
#include "base/smalloc.h"

// The file: a header chunk saying format 0, one track, 70 ticks a quarter
// note; then the track, whose first event sets 500,000 microseconds a
// quarter note. That makes 140 MIDI ticks a second, one to a MUS tick.
constexpr u8 midi_headerchunk[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70};
constexpr u8 midi_trackid[] = {'M', 'T', 'r', 'k'};
constexpr std::size_t midi_tracklen_at = sizeof midi_headerchunk + sizeof midi_trackid;
constexpr std::size_t midi_trackstart = midi_tracklen_at + 4;
constexpr u8 midi_tempo[] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
constexpr u8 midi_endoftrack[] = {0xFF, 0x2F, 0x00};
// What fills a delay longer than one delta holds.
constexpr u8 midi_emptytext[] = {0xFF, 0x01, 0x00};
// Deltas: seven bits a byte, most significant first, bit 7 set on all but
// the last; at most four bytes.
constexpr u8 midi_varlen_more = 0x80;
constexpr u8 midi_varlen_digit = 0x7F;
constexpr int midi_varlen_digitbits = 7;
constexpr u32 midi_delta_max = 0x0FFFFFFF;
constexpr std::size_t midi_delta_maxbytes = 4;
constexpr u64 midi_tracklen_max = 0xFFFFFFFF;

constexpr u8 midi_noteoff = 0x80;
constexpr u8 midi_noteon = 0x90;
constexpr u8 midi_controller = 0xB0;
constexpr u8 midi_programchange = 0xC0;
constexpr u8 midi_pitchbend = 0xE0;
constexpr u8 midi_data_max = 0x7F;
constexpr u8 midi_program_mask = 0x7F;
constexpr u8 midi_start_volume = 127;
constexpr int wheel_msb_shift = 1;
constexpr int wheel_lsb_shift = 6;

// MUS channels 0-8 keep their numbers, 9-14 move up past the percussion
// channel, 15 is the percussion channel 9.
constexpr u8 midi_channel[mus_channels] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 9};
// The MIDI controller of each MUS change controller but 0, which is the
// program change; 32 is the bank select byte that tonexlat reads back.
constexpr u8 midi_controller_of[mus_ctrl_max + 1] = {0, 32, 1, 7, 10, 11, 91, 93, 64, 67};
constexpr u8 midi_controller_of_system[mus_sys_max - mus_sys_min + 1] = {120, 123, 126, 127, 121};

// Input up to this size gets room for twice its length at once; a longer
// one starts there and grows as it is written.
constexpr std::size_t first_room_input_max = std::size_t{1} << 20;
// A MUS byte gives at most this many bytes of track: a delay of 5 bytes, the
// longest, at most 16 empty text events of 7 bytes (22.4 bytes a byte); an
// event of 2 bytes or more, 7 bytes with its delta; the score end, 1 byte,
// its 7 bytes once.
constexpr u64 track_bytes_per_mus_byte_max = 23;
constexpr u64 track_bytes_fixed_max = 7 + 4 + sizeof midi_tempo + 1;
// A MUS file up to this size can't make a track too long for a MIDI file;
// a longer one is measured first, so that a track too long is refused
// without being built.
constexpr std::size_t unmeasured_input_max =
    static_cast<std::size_t>((midi_tracklen_max - track_bytes_fixed_max) / track_bytes_per_mus_byte_max);

static unsigned long long num(std::size_t n) { return n; }

struct midiout_t {
    callctx_t* cx;
    u8* data;
    std::size_t len;
    std::size_t room;
    u64 tracklen_max;
};

// False after the allocator's message.
static bool makeroom(midiout_t* o, std::size_t more) {
    if (o->room - o->len >= more) return true;
    std::size_t room = o->room * 2;
    if (room - o->len < more) room = o->len + more;
    auto* grown = static_cast<u8*>(srealloc(o->cx, o->data, room));
    if (!grown) return false;
    o->data = grown;
    o->room = room;
    return true;
}

// Room must have been made.
static void putbytes(midiout_t* o, const u8* bytes, std::size_t n) {
    u8* out = o->data + o->len;
    for (std::size_t i = 0; i < n; i++) out[i] = bytes[i];
    o->len += n;
}

// Room must have been made; delta is at most midi_delta_max.
static void putdelta(midiout_t* o, u32 delta) {
    u8* out = o->data + o->len;
    int shift = midi_varlen_digitbits * static_cast<int>(midi_delta_maxbytes - 1);
    while (shift > 0 && (delta >> shift) == 0) shift -= midi_varlen_digitbits;
    for (; shift > 0; shift -= midi_varlen_digitbits)
        *out++ = static_cast<u8>(midi_varlen_more | (delta >> shift & midi_varlen_digit));
    *out++ = static_cast<u8>(delta & midi_varlen_digit);
    o->len = static_cast<std::size_t>(out - o->data);
}

// The event `delta` ticks after the previous one.
static bool putevent(midiout_t* o, u32 delta, const u8* event, std::size_t n) {
    for (; delta > midi_delta_max; delta -= midi_delta_max) {
        if (!makeroom(o, midi_delta_maxbytes + sizeof midi_emptytext)) return false;
        putdelta(o, midi_delta_max);
        putbytes(o, midi_emptytext, sizeof midi_emptytext);
    }
    if (!makeroom(o, midi_delta_maxbytes + n)) return false;
    putdelta(o, delta);
    putbytes(o, event, n);
    return true;
}

// The most room that writing an event asks for beyond what it writes: a
// delta is made room for at its longest, and the quick path stores an event
// as one word.
constexpr std::size_t event_room_max = midi_delta_maxbytes + 4;

// `tracklen`: the track's measured length, or 0 when it was not measured.
// A measured track gets the room that writing it asks for, so that the
// block never grows: doubling it at the last events would double a large
// file's memory.
static bool startfile(midiout_t* o, std::size_t muslen, u64 tracklen) {
    const std::size_t input = muslen < first_room_input_max ? muslen : first_room_input_max;
    o->room = tracklen ? midi_trackstart + static_cast<std::size_t>(tracklen) + event_room_max
                       : midi_trackstart + 1 + sizeof midi_tempo + 1 + sizeof midi_endoftrack + 2 * input;
    o->data = static_cast<u8*>(smalloc(o->cx, o->room));
    if (!o->data) return false;
    putbytes(o, midi_headerchunk, sizeof midi_headerchunk);
    putbytes(o, midi_trackid, sizeof midi_trackid);
    o->len += 4;  // the track's length, known at the end
    return putevent(o, 0, midi_tempo, sizeof midi_tempo);
}

static void saytoolong(callctx_t* cx, u64 tracklen) {
    sayf(cx, "the MIDI track would be %llu bytes long, more than a MIDI file can say\n",
         static_cast<unsigned long long>(tracklen));
}

// 0 after saying why.
static int finishtrack(midiout_t* o) {
    const u64 tracklen = o->len - midi_trackstart;
    if (tracklen > o->tracklen_max) {
        saytoolong(o->cx, tracklen);
        return 0;
    }
    for (int i = 0; i < 4; i++) o->data[midi_tracklen_at + i] = static_cast<u8>(tracklen >> (24 - 8 * i));
    return 1;
}

static u8 clampvalue(callctx_t* cx, const musread_event_t* ev) {
    if (ev->value <= midi_data_max) return ev->value;
    sayf(cx, "value %u of change controller %u at offset %llu is above 127: sent as 127\n", ev->value,
         ev->controller, num(ev->offset));
    return midi_data_max;
}

static void setvolume(callctx_t* cx, const musread_event_t* ev, u8* volume) {
    if (ev->volume <= midi_data_max) {
        *volume = ev->volume;
        return;
    }
    sayf(cx, "volume %u of the play note at offset %llu is above 127: sent as 127\n", ev->volume,
         num(ev->offset));
    *volume = midi_data_max;
}

// The MIDI channel event of a MUS event other than the score end, in
// `event`; returns its length. volumes holds each MUS channel's last volume.
static std::size_t channelevent(callctx_t* cx, const musread_event_t* ev, u8* volumes, u8* event) {
    const u8 channel = midi_channel[ev->channel];
    switch (ev->type) {
    case musread_release:
        event[0] = midi_noteoff | channel;
        event[1] = ev->key;
        event[2] = 0;
        return 3;
    case musread_play:
        if (ev->hasvolume) setvolume(cx, ev, &volumes[ev->channel]);
        event[0] = midi_noteon | channel;
        event[1] = ev->key;
        event[2] = volumes[ev->channel];
        return 3;
    case musread_pitchwheel:
        // The 14-bit bend wheel * 64, low seven bits first.
        event[0] = midi_pitchbend | channel;
        event[1] = static_cast<u8>((ev->wheel & 1) << wheel_lsb_shift);
        event[2] = static_cast<u8>(ev->wheel >> wheel_msb_shift);
        return 3;
    case musread_system:
        event[0] = midi_controller | channel;
        event[1] = midi_controller_of_system[ev->system - mus_sys_min];
        event[2] = 0;
        return 3;
    case musread_controller:
        if (ev->controller == mus_ctrl_instrument) {
            event[0] = midi_programchange | channel;
            event[1] = ev->value & midi_program_mask;
            return 2;
        }
        event[0] = midi_controller | channel;
        event[1] = midi_controller_of[ev->controller];
        event[2] = clampvalue(cx, ev);
        return 3;
    case musread_scoreend: break;
    }
    return 0;
}

// What the quick path below needs: the longest event it takes with the
// longest delay it takes (a descriptor, two data bytes, four delay bytes),
// and the room for the MIDI event it writes (a delta of up to four bytes
// and three bytes of event).
constexpr std::size_t quick_event_bytes = 3 + midi_delta_maxbytes;
constexpr std::size_t quick_room = event_room_max;

// The MIDI event of the MUS event at p, which is in the file with the
// longest delay after it, into `event` (its length in *n) and the bytes of
// the MUS event without its delay in *used. False, having set nothing that
// counts, for an event that the reader refuses or the writer remarks on:
// the score end, a fault, a value above 127.
static inline bool quickevent(const u8* p, u8* volumes, u8 (&event)[4], std::size_t* used, std::size_t* n) {
    const u8 descriptor = p[0];
    const u8 channel = midi_channel[descriptor & mus_channelmask];
    const u8 type = descriptor >> mus_typeshift & mus_typemask;
    *used = 2;
    *n = 3;
    // The notes, most of any score, before the rest.
    if (type == musread_release) {
        event[0] = midi_noteoff | channel;
        event[1] = p[1] & mus_keymask;
        return true;
    }
    if (type == musread_play) {
        u8* volume = &volumes[descriptor & mus_channelmask];
        if (p[1] & mus_volumefollows) {
            if (p[2] > midi_data_max) return false;
            *volume = p[2];
            *used = 3;
        }
        event[0] = midi_noteon | channel;
        event[1] = p[1] & mus_keymask;
        event[2] = *volume;
        return true;
    }
    switch (type) {
    case musread_pitchwheel:
        event[0] = midi_pitchbend | channel;
        event[1] = static_cast<u8>((p[1] & 1) << wheel_lsb_shift);
        event[2] = static_cast<u8>(p[1] >> wheel_msb_shift);
        return true;
    case musread_system:
        if (p[1] < mus_sys_min || p[1] > mus_sys_max) return false;
        event[0] = midi_controller | channel;
        event[1] = midi_controller_of_system[p[1] - mus_sys_min];
        return true;
    case musread_controller:
        *used = 3;
        if (p[1] == mus_ctrl_instrument) {
            event[0] = midi_programchange | channel;
            event[1] = p[2] & midi_program_mask;
            *n = 2;
            return true;
        }
        if (p[1] > mus_ctrl_max || p[2] > midi_data_max) return false;
        event[0] = midi_controller | channel;
        event[1] = midi_controller_of[p[1]];
        event[2] = p[2];
        return true;
    default:
        return false;
    }
}

// The delay at p, of up to four bytes, in *delay and its length in *bytes;
// false for a longer one.
static inline bool quickdelay(const u8* p, u32* delay, std::size_t* bytes) {
    u32 ticks = 0;
    for (std::size_t i = 0; i < midi_delta_maxbytes; i++) {
        ticks = ticks << midi_varlen_digitbits | (p[i] & midi_varlen_digit);
        if (!(p[i] & mus_varlen_more)) {
            *delay = ticks;
            *bytes = i + 1;
            return true;
        }
    }
    return false;
}

// Takes the score's events from r->pos on, as long as each is one that the
// reader would give without a fault and the writer turn into MIDI without a
// remark, straight from the bytes of the file; stops before the first other
// one, which the general path reads (or at the end of the score's bytes).
// *pending is the delay after the latest event. Returns false when memory
// ran out.
static bool quickevents(musreader_t* r, midiout_t* o, u8* volumes, u32* pending) {
    // A delay of up to four bytes, which is all this path reads, fits a MIDI
    // delta; a longer one needs filling events, which the general path writes.
    if (*pending > midi_delta_max) return true;
    const u8* const data = r->data;
    const std::size_t limit = r->limit;
    std::size_t pos = r->pos;
    u32 delay = *pending;
    u64 tick = r->tick;
    // The output's end in a local, so that the stores of the events are not
    // taken to change it.
    std::size_t len = o->len;
    bool ok = true;
    while (limit - pos >= quick_event_bytes) {
        if (o->room - len < quick_room) {
            o->len = len;
            if (!makeroom(o, quick_room)) {
                ok = false;
                break;
            }
        }
        const u8* p = data + pos;
        u8 event[4] = {0, 0, 0, 0};
        std::size_t used, n;
        if (!quickevent(p, volumes, event, &used, &n)) break;
        u32 next = 0;
        std::size_t delaybytes = 0;
        if ((p[0] & mus_delayflag) && !quickdelay(p + used, &next, &delaybytes)) break;
        if (delay < midi_varlen_more) {
            o->data[len++] = static_cast<u8>(delay);
        } else {
            o->len = len;
            putdelta(o, delay);
            len = o->len;
        }
        std::memcpy(o->data + len, event, sizeof event);
        len += n;
        tick += next;
        delay = next;
        pos += used + delaybytes;
    }
    o->len = len;
    r->pos = pos;
    r->tick = tick;
    *pending = delay;
    return ok;
}

// Writes every event of the score; 0 after saying why it can't.
static tonexlat_status writescore(callctx_t* cx, musreader_t* r, midiout_t* o) {
    u8 volumes[mus_channels];
    for (u8& v : volumes) v = midi_start_volume;
    u32 pending = 0;  // the delay after the latest event
    musread_event_t ev;
    int got;
    while (quickevents(r, o, volumes, &pending) && (got = musread_next(r, &ev)) == 1) {
        if (ev.type == musread_scoreend) {
            remark_scorelength(cx, r, &ev);
            return putevent(o, pending, midi_endoftrack, sizeof midi_endoftrack) ? TONEXLAT_OK
                                                                                 : TONEXLAT_OUT_OF_MEMORY;
        }
        u8 event[3];
        const std::size_t n = channelevent(cx, &ev, volumes, event);
        if (!putevent(o, pending, event, n)) return TONEXLAT_OUT_OF_MEMORY;
        pending = ev.delay;
    }
    if (cx->outofmemory) return TONEXLAT_OUT_OF_MEMORY;
    sayf(cx, "%s\n", r->error);
    return TONEXLAT_NOT_MUS;
}

// The bytes that an event of `n` bytes `delta` ticks after the previous
// one takes, with the empty text events of a long delay.
static u64 eventlength(u32 delta, std::size_t n) {
    u64 len = 0;
    for (; delta > midi_delta_max; delta -= midi_delta_max) len += midi_delta_maxbytes + sizeof midi_emptytext;
    std::size_t deltabytes = 1;
    while (deltabytes < midi_delta_maxbytes && delta >> (midi_varlen_digitbits * deltabytes)) deltabytes++;
    return len + deltabytes + n;
}

// Counts the track that the score makes, as writescore writes it, without
// writing it or saying anything: 1 with its length in *tracklen, 0 when the
// reader fails first (its reason in r->error), with the length until then.
static int measuretrack(musreader_t* r, u64* tracklen) {
    callctx_t quiet = callctx_make(nullptr, nullptr);
    u8 volumes[mus_channels];
    for (u8& v : volumes) v = midi_start_volume;
    u64 len = eventlength(0, sizeof midi_tempo);
    u32 pending = 0;
    musread_event_t ev;
    while (musread_next(r, &ev) == 1) {
        if (ev.type == musread_scoreend) {
            *tracklen = len + eventlength(pending, sizeof midi_endoftrack);
            return 1;
        }
        u8 event[3];
        len += eventlength(pending, channelevent(&quiet, &ev, volumes, event));
        pending = ev.delay;
    }
    *tracklen = len;
    return 0;
}

tonexlat_status mus_to_midi(callctx_t* cx, const u8* mus, std::size_t len, u8** midi,
                            std::size_t* midilen) {
    return mus_to_midi_bounded(cx, mus, len, unmeasured_input_max, midi_tracklen_max, midi, midilen);
}

tonexlat_status mus_to_midi_bounded(callctx_t* cx, const u8* mus, std::size_t len, std::size_t unmeasured_max,
                                    u64 tracklen_max, u8** midi, std::size_t* midilen) {
    *midi = nullptr;
    *midilen = 0;
    musreader_t r;
    if (!musread_open_as_played(&r, mus, len)) {
        sayf(cx, "%s\n", r.error);
        return TONEXLAT_NOT_MUS;
    }
    remark_scorestart(cx, &r);
    u64 tracklen = 0;
    if (len > unmeasured_max) {
        musreader_t measured = r;
        const int whole = measuretrack(&measured, &tracklen);
        if (tracklen > tracklen_max) {
            // Refused before anything is built; the remarks of the events are not said.
            if (whole)
                saytoolong(cx, tracklen);
            else
                sayf(cx, "%s\n", measured.error);
            return whole ? TONEXLAT_CANNOT_CONVERT : TONEXLAT_NOT_MUS;
        }
        if (!whole) tracklen = 0;
    }
    midiout_t o{cx, nullptr, 0, 0, tracklen_max};
    tonexlat_status status = startfile(&o, len, tracklen) ? writescore(cx, &r, &o) : TONEXLAT_OUT_OF_MEMORY;
    if (status == TONEXLAT_OK && !finishtrack(&o)) status = TONEXLAT_CANNOT_CONVERT;
    if (status != TONEXLAT_OK) {
        std::free(o.data);
        return status;
    }
    *midi = o.data;
    *midilen = o.len;
    return TONEXLAT_OK;
}
