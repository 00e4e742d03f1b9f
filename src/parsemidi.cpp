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
