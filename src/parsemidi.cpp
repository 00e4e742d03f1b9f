#include "parsemidi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smalloc.h"

// Read cursor over the whole input file. Every byte is read through
// readchar, which holds the only bounds check.
struct memfile_t {
    const u8* data;
    std::size_t len;
    std::size_t pos;
};

constexpr u8 status_bit = 0x80;
constexpr u8 data_mask = 0x7F;
constexpr u8 varlen_more = 0x80;
constexpr int varlen_maxbytes = 4;
constexpr u32 header_length = 6;
constexpr u16 max_file_mode = 2;
constexpr u16 division_smpte_bit = 0x8000;
constexpr u32 event_array_step = 100;
// Running status before the first event of a track has nothing to repeat.
constexpr u32 no_previous_event = 0xDEADBEEF;

/* ---- song model ---- */

static void freeevent(event_t* e) {
    if (e->len) std::free(e->data);
}

static void freetrack(track_t* t) {
    for (u32 i = 0; i < t->numevents; i++) freeevent(&t->events[i]);
    std::free(t->events);
}

void freemidi(midi_t* m) {
    for (u32 i = 0; i < m->numtracks; i++) freetrack(&m->tracks[i]);
    std::free(m->tracks);
    std::free(m);
}

/* ---- byte stream reader ---- */

static int readchar(u8* dst, memfile_t* mf) {
    if (mf->pos == mf->len) {
        std::fputs("parsemidi: unexpected end of stream\n", stderr);
        return 0;
    }
    *dst = mf->data[mf->pos++];
    return 1;
}

static int readchars(u8* dst, unsigned count, memfile_t* mf) {
    for (unsigned i = 0; i < count; i++)
        if (!readchar(&dst[i], mf)) return 0;
    return 1;
}

static int readvarlen(u32* dst, memfile_t* mf, unsigned* bytes) {
    *dst = 0;
    for (int i = 0; i < varlen_maxbytes; i++) {
        u8 b;
        if (!readchar(&b, mf)) return 0;
        ++*bytes;
        *dst = (*dst << 7) + (b & data_mask);
        if (!(b & varlen_more)) return 1;
    }
    // No newline: this is how the message has always looked.
    std::fputs("parsemidi: broken variable length", stderr);
    return 0;
}

static int readu16(u16* dst, memfile_t* mf) {
    *dst = 0;
    for (int i = 0; i < 2; i++) {
        u8 b;
        if (!readchar(&b, mf)) return 0;
        *dst = static_cast<u16>((*dst << 8) + b);
    }
    return 1;
}

static int readu32(u32* dst, memfile_t* mf) {
    *dst = 0;
    for (int i = 0; i < 4; i++) {
        u8 b;
        if (!readchar(&b, mf)) return 0;
        *dst = (*dst << 8) + b;
    }
    return 1;
}

static int ungetchar(memfile_t* mf) {
    if (mf->pos == 0) {
        std::fputs("parsemidi: unexpected rewind\n", stderr);
        return 0;
    }
    mf->pos--;
    return 1;
}

/* ---- event decoder ---- */

// Sets *type from a status byte; 0 for the system messages a file can't hold.
static int statustype(u8 status, event_type_t* type) {
    switch (status) {
    case 0xF0: *type = event_sysex; return 1;
    case 0xF7: *type = event_sysex_div; return 1;
    case 0xFF: *type = event_meta; return 1;
    default: break;
    }
    if (status >= 0xF0) return 0;
    // 0x80..0xEF: the high nibble gives the channel-event kind in order.
    *type = static_cast<event_type_t>((status >> 4) - 8);
    return 1;
}

static int readdatabyte(int* dst, memfile_t* mf, unsigned* bytes) {
    u8 b;
    if (!readchar(&b, mf)) return 0;
    ++*bytes;
    *dst = b & data_mask;
    return 1;
}

static int readpayload(event_t* e, memfile_t* mf, unsigned* bytes) {
    if (!readvarlen(&e->len, mf, bytes)) return 0;
    if (e->len == 0) return 1;
    if (e->len > mf->len - mf->pos) {
        // A length past the end of the input would make us allocate up to
        // 256 MiB for a few bytes of file; fail as the read itself would.
        mf->pos = mf->len;
        u8 unused;
        return readchar(&unused, mf);
    }
    e->data = static_cast<u8*>(smalloc(e->len));
    if (!readchars(e->data, e->len, mf)) {
        std::free(e->data);
        e->data = nullptr;
        return 0;
    }
    *bytes += e->len;
    return 1;
}

static int parseevent(event_t* event, memfile_t* mf, unsigned* bytes, event_type_t prevev,
                      int prevch) {
    *event = event_t{};
    if (!readvarlen(&event->delta, mf, bytes)) return 0;
    u8 status;
    if (!readchar(&status, mf)) return 0;
    ++*bytes;
    if (status < status_bit) {
        // Running status: the byte is the first of the body, read again below.
        if (!ungetchar(mf)) return 0;
        event->type = prevev;
        event->channel = prevch;
        --*bytes;
    } else {
        event->channel = status & 0x0F;
        if (!statustype(status, &event->type)) {
            std::fprintf(stderr, "parsemidi: unknown event %02x\n", status);
            return 0;
        }
    }
    if (static_cast<u32>(event->type) > event_sysex_div) {
        std::fputs("parsemidi: big problem\n", stderr);
        return 0;
    }
    switch (event->type) {
    case event_noteoff:
    case event_noteon:
    case event_noteaftertouch:
    case event_controller:
    case event_pitchbend:
        return readdatabyte(&event->param1, mf, bytes) && readdatabyte(&event->param2, mf, bytes);
    case event_programchange:
    case event_channelaftertouch:
        return readdatabyte(&event->param1, mf, bytes);
    case event_meta: {
        u8 metatype;
        if (!readchar(&metatype, mf)) return 0;
        ++*bytes;
        event->param1 = metatype;
        return readpayload(event, mf, bytes);
    }
    case event_sysex:
    case event_sysex_div:
        return readpayload(event, mf, bytes);
    }
    return 0;
}

/* ---- track and header parser ---- */

static bool isendoftrack(const event_t* e) {
    return e->type == event_meta && e->param1 == meta_endoftrack;
}

static int parsetrack(track_t* track, memfile_t* mf) {
    auto lastev = static_cast<event_type_t>(no_previous_event);
    int lastch = static_cast<int>(no_previous_event);
    unsigned readbytes = 0;
    unsigned totalbytes = 0;
    unsigned numeventspace = 0;
    track->numevents = 0;

    u8 id[4];
    if (!readchars(id, sizeof id, mf)) return 0;
    if (std::memcmp(id, "MTrk", sizeof id) != 0) {
        std::fputs("parsemidi: missing track header\n", stderr);
        return 0;
    }
    if (!readu32(&totalbytes, mf)) return 0;

    while (readbytes < totalbytes) {
        if (track->numevents == numeventspace) {
            numeventspace += event_array_step;
            track->events = static_cast<event_t*>(
                srealloc(track->events, numeventspace * sizeof(event_t)));
        }
        event_t* e = &track->events[track->numevents];
        if (!parseevent(e, mf, &readbytes, lastev, lastch)) break;
        lastev = e->type;
        lastch = e->channel;
        track->numevents++;
        if (isendoftrack(e)) {
            if (readbytes < totalbytes)
                std::fprintf(stderr, "parsemidi: excess data at end of track (non-fatal?) %u %u\n",
                             readbytes, totalbytes);
            if (readbytes > totalbytes)
                std::fprintf(stderr, "parsemidi: track overrun (non-fatal?)%u %u\n", readbytes,
                             totalbytes);
            track->events = static_cast<event_t*>(
                srealloc(track->events, track->numevents * sizeof(event_t)));
            return 1;
        }
    }
    if (readbytes >= totalbytes)
        std::fprintf(stderr, "parsemidi: track overrun (fatal)%u %u\n", readbytes, totalbytes);
    freetrack(track);
    track->numevents = 0;
    track->events = nullptr;
    return 0;
}

static void setdivision(midi_t* m, u16 division) {
    if (division & division_smpte_bit) {
        m->smpte_fps = -static_cast<s8>(division >> 8);
        m->timing = division & 0xFF;
    } else {
        m->smpte_fps = 0;
        m->timing = division;
    }
}

midi_t* parsemidi(const void* data, std::size_t len) {
    memfile_t mf{static_cast<const u8*>(data), len, 0};

    u8 id[4];
    if (!readchars(id, sizeof id, &mf)) return nullptr;
    if (std::memcmp(id, "MThd", sizeof id) != 0) {
        std::fputs("parsemidi: missing header\n", stderr);
        return nullptr;
    }
    u32 headerlen;
    if (!readu32(&headerlen, &mf)) return nullptr;
    if (headerlen != header_length) {
        std::fputs("parsemidi: abnormal header\n", stderr);
        return nullptr;
    }
    u16 mode;
    if (!readu16(&mode, &mf)) return nullptr;
    if (mode > max_file_mode) {
        std::fputs("parsemidi: unknown file mode\n", stderr);
        return nullptr;
    }

    auto* m = static_cast<midi_t*>(scalloc(sizeof(midi_t)));
    m->mode = mode;
    u16 numtracks;
    if (!readu16(&numtracks, &mf)) {
        freemidi(m);
        return nullptr;
    }
    if (numtracks == 0) {
        std::fputs("parsemidi: no tracks!\n", stderr);
        freemidi(m);
        return nullptr;
    }
    m->tracks = static_cast<track_t*>(scalloc(numtracks * sizeof(track_t)));
    u16 division;
    if (!readu16(&division, &mf)) {
        freemidi(m);
        return nullptr;
    }
    setdivision(m, division);

    for (u32 i = 0; i < numtracks; i++) {
        if (!parsetrack(&m->tracks[i], &mf)) {
            m->numtracks = i;  // the failed track has released what it held
            freemidi(m);
            return nullptr;
        }
    }
    m->numtracks = numtracks;
    return m;
}

/* ---- diagnostic dump ---- */

constexpr int meta_seqnumber = 0x00;
constexpr int meta_text = 0x01;  // 0x01 to 0x07 all carry text
constexpr int meta_copyright = 0x02;
constexpr int meta_seqname = 0x03;
constexpr int meta_instrument = 0x04;
constexpr int meta_lyric = 0x05;
constexpr int meta_marker = 0x06;
constexpr int meta_cue = 0x07;
constexpr int meta_smpte = 0x54;
constexpr int meta_timesig = 0x58;
constexpr int meta_keysig = 0x59;
constexpr int meta_sequencer = 0x7F;

constexpr u32 seqnumber_length = 2;
constexpr u32 tempo_length = 3;
constexpr u32 smpte_length = 5;
constexpr u32 timesig_length = 4;
constexpr u32 keysig_length = 2;

constexpr int pitchbend_highshift = 7;

// Indexed by meta type minus meta_text.
static const char* const text_meta_names[] = {
    "text event", "copyright notice", "sequence name", "instrument name",
    "lyric",      "text marker",      "cue",
};
static_assert(sizeof text_meta_names / sizeof *text_meta_names == meta_cue - meta_text + 1);

static const char* modename(int mode) {
    switch (mode) {
    case 0: return "single";
    case 1: return "simultaneous";
    case 2: return "sequential";
    default: return "UNKNOWN";
    }
}

// The payload carries no terminator of its own and may hold zero bytes, so
// it goes out through a zero-filled copy and stops at the first zero.
static void print_text_debug(const event_t* e) {
    if (e->len == 0) {
        std::puts("<<LENGTH 0>>");
        return;
    }
    auto* text = static_cast<char*>(scalloc(static_cast<std::size_t>(e->len) + 1));
    std::memcpy(text, e->data, e->len);
    std::printf("%s\n", text);
    std::free(text);
}

// Prints the rest of the line that "[MT]meta: " began. Payload bytes are
// read only once len says they are there.
static void print_meta_debug(const event_t* e) {
    const u8* d = e->data;
    switch (e->param1) {
    case meta_seqnumber:
        if (e->len == seqnumber_length)
            std::printf("sequence number %u\n", d[0] * 256u + d[1]);
        else
            std::puts("sequence number, but wrong length");
        return;
    case meta_text:
    case meta_copyright:
    case meta_seqname:
    case meta_instrument:
    case meta_lyric:
    case meta_marker:
    case meta_cue:
        std::printf("%s: ", text_meta_names[e->param1 - meta_text]);
        print_text_debug(e);
        return;
    case meta_endoftrack:
        std::puts("END OF TRACK");
        return;
    case meta_tempo:
        if (e->len == tempo_length) {
            unsigned long mpqn = static_cast<unsigned long>(d[0]) << 16 | d[1] << 8 | d[2];
            std::printf("tempo change: %lu MPQN\n", mpqn);
        } else {
            std::puts("tempo change, but wrong length");
        }
        return;
    case meta_smpte:
        if (e->len == smpte_length)
            std::printf("SMPTE stamp: %2u %2u %2u %2u %2u (hh mm ss fr sb)\n", d[0], d[1], d[2],
                        d[3], d[4]);
        else
            std::puts("SMPTE stamp, but wrong length");
        return;
    case meta_timesig:
        if (e->len == timesig_length)
            std::printf("time signature: %2u %2u %2u %2u (nn dd mt 32)\n", d[0], d[1], d[2],
                        d[3]);
        else
            std::puts("time signature event, but wrong length");
        return;
    case meta_keysig:
        if (e->len == keysig_length)
            std::printf("key signature: %i %s (negative flats, positive sharps)\n",
                        static_cast<s8>(d[0]), d[1] ? "minor" : "major");
        else
            std::puts("key signature, but wrong length");
        return;
    case meta_sequencer:
        if (e->len != 0)
            std::printf("sequencer event: %u bytes, %02xh id\n", e->len, d[0]);
        else
            std::puts("sequencer event, but empty");
        return;
    default:
        std::printf("unknown meta event %02xh\n", static_cast<unsigned>(e->param1));
        return;
    }
}

static void print_event_debug(const event_t* e) {
    std::printf("    delta %u\n", e->delta);
    switch (e->type) {
    case event_noteoff:
        std::printf("    [%02i]note off: key %i velo %i\n", e->channel, e->param1, e->param2);
        return;
    case event_noteon:
        std::printf("    [%02i]note on: key %i velo %i\n", e->channel, e->param1, e->param2);
        return;
    case event_noteaftertouch:
        std::printf("    [%02i]note aftertouch: key %i amnt %i\n", e->channel, e->param1,
                    e->param2);
        return;
    case event_controller:
        std::printf("    [%02i]controller: type %i val %i\n", e->channel, e->param1, e->param2);
        return;
    case event_programchange:
        std::printf("    [%02i]program change: %i\n", e->channel, e->param1);
        return;
    case event_channelaftertouch:
        std::printf("    [%02i]channel aftertouch: amnt %i\n", e->channel, e->param1);
        return;
    case event_pitchbend:
        std::printf("    [%02i]channel pitchbend: %04xh\n", e->channel,
                    static_cast<unsigned>(e->param2) << pitchbend_highshift |
                        static_cast<unsigned>(e->param1));
        return;
    case event_sysex:
    case event_sysex_div:
        std::printf("    [EX]sysex %u bytes\n", e->len);
        return;
    case event_meta:
        std::fputs("    [MT]meta: ", stdout);
        print_meta_debug(e);
        return;
    }
    std::puts("    ERROR: STRAY EVENT (should not happen even with mangled input)");
}

static void print_track_debug(const track_t* t) {
    std::printf("  numevents: %u\n", t->numevents);
    for (u32 i = 0; i < t->numevents; i++) {
        std::printf("  event %u\n", i);
        print_event_debug(&t->events[i]);
    }
}

void print_midi_debug(const midi_t* m) {
    std::puts("midi header:");
    if (m->smpte_fps)
        std::printf("  SMPTE timescale: %i fps, %i delta per frame\n", m->smpte_fps, m->timing);
    else
        std::printf("  standard timescale: %i delta per quarter note\n", m->timing);
    std::printf("  Type %i (%s)\n", m->mode, modename(m->mode));
    std::printf("  %u tracks\n", m->numtracks);
    for (u32 i = 0; i < m->numtracks; i++) {
        std::printf("track %u\n", i);
        print_track_debug(&m->tracks[i]);
    }
}
