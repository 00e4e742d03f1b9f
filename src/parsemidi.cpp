#include "parsemidi.h"

#include <cstdarg>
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
    callctx_t* cx;  // where the reasons go
    bool borrow;    // payloads point into the data instead of being copied
};

constexpr u8 status_bit = 0x80;
constexpr u8 data_mask = 0x7F;
constexpr u8 varlen_more = 0x80;
constexpr int varlen_maxbytes = 4;
constexpr u32 header_length = 6;
constexpr u16 max_file_mode = 2;
constexpr u16 division_smpte_bit = 0x8000;
// A track's event array starts with room for this many and doubles, but
// never beyond what the rest of the input could fill.
constexpr u32 event_array_start = 100;
// The shortest event: a one-byte delta and one data byte in running status.
constexpr std::size_t min_event_bytes = 2;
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
    if (!m) return;
    for (u32 i = 0; i < m->numtracks; i++) freetrack(&m->tracks[i]);
    std::free(m->tracks);
    std::free(m);
}

/* ---- byte stream reader ---- */

static int readchar(u8* dst, memfile_t* mf) {
    if (mf->pos == mf->len) {
        say(mf->cx, "parsemidi: unexpected end of stream\n");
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
    say(mf->cx, "parsemidi: broken variable length");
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
        say(mf->cx, "parsemidi: unexpected rewind\n");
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
    if (mf->borrow) {
        e->data = const_cast<u8*>(mf->data + mf->pos);
        mf->pos += e->len;
        *bytes += e->len;
        return 1;
    }
    e->data = static_cast<u8*>(smalloc(mf->cx, e->len));
    if (!e->data) {
        e->len = 0;
        return 0;
    }
    if (!readchars(e->data, e->len, mf)) {
        std::free(e->data);
        e->data = nullptr;
        return 0;
    }
    *bytes += e->len;
    return 1;
}

// The longest channel event: a four-byte delta, a status byte, two data bytes.
constexpr std::size_t longest_channel_event = varlen_maxbytes + 3;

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
            sayf(mf->cx, "parsemidi: unknown event %02x\n", status);
            return 0;
        }
    }
    if (static_cast<u32>(event->type) > event_sysex_div) {
        say(mf->cx, "parsemidi: big problem\n");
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

// Most events of a file are channel events: where the input surely holds
// the whole of one, it is read without a check of each byte. These give 0,
// having read nothing, for anything else, which the general path reads with
// its checks and messages.

// The layout of the channel event at p: its length in bytes, the length of
// its delta, where its first data byte is, and its kind and channel (the
// running status's where it has no status byte of its own).
struct channelevent_t {
    std::size_t length;
    std::size_t deltabytes;
    std::size_t body;
    event_type_t type;
    int channel;
};

static int quicklayout(const u8* p, std::size_t avail, event_type_t prevev, int prevch,
                       channelevent_t* ce) {
    if (avail < longest_channel_event) return 0;
    std::size_t used = 0;
    while ((p[used] & varlen_more) && used < varlen_maxbytes - 1) used++;
    if (p[used++] & varlen_more) return 0;
    ce->deltabytes = used;
    const u8 status = p[used];
    if (status < status_bit) {
        if (static_cast<u32>(prevev) > event_pitchbend) return 0;
        ce->type = prevev;
        ce->channel = prevch;
    } else {
        if (status >= 0xF0) return 0;
        ce->type = static_cast<event_type_t>((status >> 4) - 8);
        ce->channel = status & 0x0F;
        used++;
    }
    ce->body = used;
    const bool onebyte = ce->type == event_programchange || ce->type == event_channelaftertouch;
    ce->length = used + (onebyte ? 1 : 2);
    return 1;
}

// Decodes the channel event at p; gives its length in bytes.
static std::size_t quickchannelevent(const u8* p, std::size_t avail, event_type_t prevev,
                                     int prevch, event_t* event) {
    channelevent_t ce;
    if (!quicklayout(p, avail, prevev, prevch, &ce)) return 0;
    u32 delta = 0;
    for (std::size_t i = 0; i < ce.deltabytes; i++) delta = (delta << 7) + (p[i] & data_mask);
    *event = event_t{};
    event->delta = delta;
    event->type = ce.type;
    event->channel = ce.channel;
    event->param1 = p[ce.body] & data_mask;
    if (ce.length - ce.body == 2) event->param2 = p[ce.body + 1] & data_mask;
    return ce.length;
}

// The event at the reader's position, on the quick path where it can be.
static int readevent(event_t* event, memfile_t* mf, unsigned* bytes, event_type_t prevev,
                     int prevch) {
    const std::size_t used =
        quickchannelevent(mf->data + mf->pos, mf->len - mf->pos, prevev, prevch, event);
    if (used == 0) return parseevent(event, mf, bytes, prevev, prevch);
    mf->pos += used;
    *bytes += static_cast<unsigned>(used);
    return 1;
}

// Running status is the status of the track's last channel message. Files
// in the wild put a running-status byte after a meta or system-exclusive
// event, and players continue the channel message, so those events leave
// it as it is instead of becoming the status a data byte would repeat.
static void keeprunningstatus(const event_t* e, event_type_t* lastev, int* lastch) {
    if (static_cast<u32>(e->type) > event_pitchbend) return;
    *lastev = e->type;
    *lastch = e->channel;
}

/* ---- track and header parser ---- */

// Makes room for more events: doubling keeps the cost of a long track linear,
// and the rest of the input bounds how many more there can be.
static int growevents(track_t* track, u32* numeventspace, memfile_t* mf) {
    const std::size_t most = (mf->len - mf->pos) / min_event_bytes + 1;
    std::size_t more = *numeventspace < event_array_start ? event_array_start : *numeventspace;
    if (more > most) more = most;
    auto* grown = static_cast<event_t*>(
        srealloc(mf->cx, track->events, (*numeventspace + more) * sizeof(event_t)));
    if (!grown) return 0;
    track->events = grown;
    *numeventspace += static_cast<u32>(more);
    return 1;
}

// Reads the track chunk's events into `track`, or, when it is null, only
// finds where they start and how many there are (payloads are not copied).
static int parsetrack(memfile_t* mf, track_t* track, trackscan_t* scan) {
    auto lastev = static_cast<event_type_t>(no_previous_event);
    int lastch = static_cast<int>(no_previous_event);
    unsigned readbytes = 0;
    unsigned totalbytes = 0;
    u32 numeventspace = 0;
    u32 numevents = 0;
    event_t scratch;

    u8 id[4];
    if (!readchars(id, sizeof id, mf)) return 0;
    if (std::memcmp(id, "MTrk", sizeof id) != 0) {
        say(mf->cx, "parsemidi: missing track header\n");
        return 0;
    }
    if (!readu32(&totalbytes, mf)) return 0;
    if (scan) scan->start = mf->pos;

    bool ended = false;
    while (readbytes < totalbytes) {
        channelevent_t ce;
        if (!track && quicklayout(mf->data + mf->pos, mf->len - mf->pos, lastev, lastch, &ce)) {
            // A scan only needs to know where a channel event ends.
            mf->pos += ce.length;
            readbytes += static_cast<unsigned>(ce.length);
            lastev = ce.type;
            lastch = ce.channel;
            numevents++;
            continue;
        }
        if (track && numevents == numeventspace && !growevents(track, &numeventspace, mf)) break;
        event_t* e = track ? &track->events[numevents] : &scratch;
        if (!readevent(e, mf, &readbytes, lastev, lastch)) break;
        keeprunningstatus(e, &lastev, &lastch);
        numevents++;
        if (track) track->numevents = numevents;
        if (isendoftrack(e)) {
            ended = true;
            break;
        }
    }
    if (ended) {
        if (readbytes < totalbytes)
            sayf(mf->cx, "parsemidi: excess data at end of track (non-fatal?) %u %u\n", readbytes,
                 totalbytes);
        if (readbytes > totalbytes)
            sayf(mf->cx, "parsemidi: track overrun (non-fatal?)%u %u\n", readbytes, totalbytes);
        if (scan) {
            scan->numevents = numevents;
            return 1;
        }
        auto* fitted = static_cast<event_t*>(
            srealloc(mf->cx, track->events, numevents * sizeof(event_t)));
        if (fitted) {
            track->events = fitted;
            return 1;
        }
    } else if (readbytes >= totalbytes && !mf->cx->outofmemory) {
        sayf(mf->cx, "parsemidi: track overrun (fatal)%u %u\n", readbytes, totalbytes);
    }
    if (track) {
        freetrack(track);
        track->numevents = 0;
        track->events = nullptr;
    }
    return 0;
}

static void setdivision(u16 division, int* smpte_fps, int* timing) {
    if (division & division_smpte_bit) {
        *smpte_fps = -static_cast<s8>(division >> 8);
        *timing = division & 0xFF;
    } else {
        *smpte_fps = 0;
        *timing = division;
    }
}

// Reads the header chunk; 0 after saying why it is not a MIDI file.
static int parseheader(memfile_t* mf, int* mode, u16* numtracks, int* smpte_fps, int* timing) {
    u8 id[4];
    if (!readchars(id, sizeof id, mf)) return 0;
    if (std::memcmp(id, "MThd", sizeof id) != 0) {
        say(mf->cx, "parsemidi: missing header\n");
        return 0;
    }
    u32 headerlen;
    if (!readu32(&headerlen, mf)) return 0;
    if (headerlen != header_length) {
        say(mf->cx, "parsemidi: abnormal header\n");
        return 0;
    }
    u16 format;
    if (!readu16(&format, mf)) return 0;
    if (format > max_file_mode) {
        say(mf->cx, "parsemidi: unknown file mode\n");
        return 0;
    }
    *mode = format;
    if (!readu16(numtracks, mf)) return 0;
    if (*numtracks == 0) {
        say(mf->cx, "parsemidi: no tracks!\n");
        return 0;
    }
    u16 division;
    if (!readu16(&division, mf)) return 0;
    setdivision(division, smpte_fps, timing);
    return 1;
}

midi_t* parsemidi(callctx_t* cx, const void* data, std::size_t len) {
    memfile_t mf{static_cast<const u8*>(data), len, 0, cx, false};
    int mode, smpte_fps, timing;
    u16 numtracks;
    if (!parseheader(&mf, &mode, &numtracks, &smpte_fps, &timing)) return nullptr;

    auto* m = static_cast<midi_t*>(scalloc(cx, sizeof(midi_t)));
    if (!m) return nullptr;
    m->mode = mode;
    m->smpte_fps = smpte_fps;
    m->timing = timing;
    m->tracks = static_cast<track_t*>(scalloc(cx, numtracks * sizeof(track_t)));
    if (!m->tracks) {
        freemidi(m);
        return nullptr;
    }
    for (u32 i = 0; i < numtracks; i++) {
        if (!parsetrack(&mf, &m->tracks[i], nullptr)) {
            m->numtracks = i;  // the failed track has released what it held
            freemidi(m);
            return nullptr;
        }
    }
    m->numtracks = numtracks;
    return m;
}

int scanmidi(callctx_t* cx, const void* data, std::size_t len, songscan_t* scan) {
    *scan = songscan_t{};
    memfile_t mf{static_cast<const u8*>(data), len, 0, cx, true};
    u16 numtracks;
    if (!parseheader(&mf, &scan->mode, &numtracks, &scan->smpte_fps, &scan->timing)) return 0;
    scan->data = static_cast<const u8*>(data);
    scan->len = len;
    scan->tracks = static_cast<trackscan_t*>(scalloc(cx, numtracks * sizeof(trackscan_t)));
    if (!scan->tracks) return 0;
    for (u32 i = 0; i < numtracks; i++) {
        if (!parsetrack(&mf, nullptr, &scan->tracks[i])) {
            freescan(scan);
            return 0;
        }
    }
    scan->numtracks = numtracks;
    return 1;
}

void freescan(songscan_t* scan) {
    std::free(scan->tracks);
    *scan = songscan_t{};
}

eventcursor_t trackcursor(const songscan_t* scan, u32 track) {
    eventcursor_t c{};
    c.data = scan->data;
    c.len = scan->len;
    c.pos = scan->tracks[track].start;
    c.left = scan->tracks[track].numevents;
    c.lastev = static_cast<event_type_t>(no_previous_event);
    c.lastch = static_cast<int>(no_previous_event);
    c.quiet = callctx_make(nullptr, nullptr);
    return c;
}

int cursor_next(eventcursor_t* c, event_t* e) {
    if (c->left == 0) return 0;
    const std::size_t used =
        quickchannelevent(c->data + c->pos, c->len - c->pos, c->lastev, c->lastch, e);
    if (used != 0) {
        c->pos += used;
    } else {
        memfile_t mf{c->data, c->len, c->pos, &c->quiet, true};
        unsigned bytes = 0;
        if (!parseevent(e, &mf, &bytes, c->lastev, c->lastch)) return 0;
        c->pos = mf.pos;
    }
    keeprunningstatus(e, &c->lastev, &c->lastch);
    c->left--;
    return 1;
}

/* ---- diagnostic dump ---- */

constexpr u32 seqnumber_length = 2;
constexpr u32 tempo_length = 3;
constexpr u32 smpte_length = 5;
constexpr u32 timesig_length = 4;
constexpr u32 keysig_length = 2;

constexpr int pitchbend_highshift = 7;

// The head of a text event's line: the event's kind and name.
constexpr std::size_t dump_line_size = 256;

// Indexed by meta type minus meta_text.
static const char* const text_meta_names[] = {
    "text event", "copyright notice", "sequence name", "instrument name",
    "lyric",      "text marker",      "cue",
};
static_assert(sizeof text_meta_names / sizeof *text_meta_names == meta_cue - meta_text + 1);

struct dumpout_t {
    callctx_t* cx;
    tonexlat_text_fn line;
    void* opaque;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void linef(dumpout_t* out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vtextf(out->line, out->opaque, format, args);
    va_end(args);
}

static const char* modename(int mode) {
    switch (mode) {
    case 0: return "single";
    case 1: return "simultaneous";
    case 2: return "sequential";
    default: return "UNKNOWN";
    }
}

// The payload carries no terminator of its own and may hold zero bytes; the
// text shown stops at the first zero, as a C string would.
static int print_text_debug(dumpout_t* out, const event_t* e) {
    const char* name = text_meta_names[e->param1 - meta_text];
    if (e->len == 0) {
        linef(out, "    [MT]meta: %s: <<LENGTH 0>>\n", name);
        return 1;
    }
    const void* zero = std::memchr(e->data, 0, e->len);
    const std::size_t textlen = zero ? static_cast<std::size_t>(static_cast<const u8*>(zero) - e->data)
                                     : e->len;
    char head[dump_line_size];
    const int headlen = std::snprintf(head, sizeof head, "    [MT]meta: %s: ", name);
    const std::size_t linelen = static_cast<std::size_t>(headlen) + textlen + 1;
    auto* text = static_cast<char*>(smalloc(out->cx, linelen));
    if (!text) return 0;
    std::memcpy(text, head, static_cast<std::size_t>(headlen));
    std::memcpy(text + headlen, e->data, textlen);
    text[linelen - 1] = '\n';
    out->line(out->opaque, text, linelen);
    std::free(text);
    return 1;
}

// The line of a meta event. Payload bytes are read only once len says they
// are there.
static int print_meta_debug(dumpout_t* out, const event_t* e) {
    const u8* d = e->data;
    switch (e->param1) {
    case meta_seqnumber:
        if (e->len == seqnumber_length)
            linef(out, "    [MT]meta: sequence number %u\n", d[0] * 256u + d[1]);
        else
            linef(out, "    [MT]meta: sequence number, but wrong length\n");
        return 1;
    case meta_text:
    case meta_copyright:
    case meta_seqname:
    case meta_instrument:
    case meta_lyric:
    case meta_marker:
    case meta_cue:
        return print_text_debug(out, e);
    case meta_endoftrack:
        linef(out, "    [MT]meta: END OF TRACK\n");
        return 1;
    case meta_tempo:
        if (e->len == tempo_length) {
            unsigned long mpqn = static_cast<unsigned long>(d[0]) << 16 | d[1] << 8 | d[2];
            linef(out, "    [MT]meta: tempo change: %lu MPQN\n", mpqn);
        } else {
            linef(out, "    [MT]meta: tempo change, but wrong length\n");
        }
        return 1;
    case meta_smpte:
        if (e->len == smpte_length)
            linef(out, "    [MT]meta: SMPTE stamp: %2u %2u %2u %2u %2u (hh mm ss fr sb)\n", d[0],
                  d[1], d[2], d[3], d[4]);
        else
            linef(out, "    [MT]meta: SMPTE stamp, but wrong length\n");
        return 1;
    case meta_timesig:
        if (e->len == timesig_length)
            linef(out, "    [MT]meta: time signature: %2u %2u %2u %2u (nn dd mt 32)\n", d[0], d[1],
                  d[2], d[3]);
        else
            linef(out, "    [MT]meta: time signature event, but wrong length\n");
        return 1;
    case meta_keysig:
        if (e->len == keysig_length)
            linef(out, "    [MT]meta: key signature: %i %s (negative flats, positive sharps)\n",
                  static_cast<s8>(d[0]), d[1] ? "minor" : "major");
        else
            linef(out, "    [MT]meta: key signature, but wrong length\n");
        return 1;
    case meta_sequencer:
        if (e->len != 0)
            linef(out, "    [MT]meta: sequencer event: %u bytes, %02xh id\n", e->len, d[0]);
        else
            linef(out, "    [MT]meta: sequencer event, but empty\n");
        return 1;
    default:
        linef(out, "    [MT]meta: unknown meta event %02xh\n", static_cast<unsigned>(e->param1));
        return 1;
    }
}

static int print_event_debug(dumpout_t* out, const event_t* e) {
    linef(out, "    delta %u\n", e->delta);
    switch (e->type) {
    case event_noteoff:
        linef(out, "    [%02i]note off: key %i velo %i\n", e->channel, e->param1, e->param2);
        return 1;
    case event_noteon:
        linef(out, "    [%02i]note on: key %i velo %i\n", e->channel, e->param1, e->param2);
        return 1;
    case event_noteaftertouch:
        linef(out, "    [%02i]note aftertouch: key %i amnt %i\n", e->channel, e->param1,
              e->param2);
        return 1;
    case event_controller:
        linef(out, "    [%02i]controller: type %i val %i\n", e->channel, e->param1, e->param2);
        return 1;
    case event_programchange:
        linef(out, "    [%02i]program change: %i\n", e->channel, e->param1);
        return 1;
    case event_channelaftertouch:
        linef(out, "    [%02i]channel aftertouch: amnt %i\n", e->channel, e->param1);
        return 1;
    case event_pitchbend:
        linef(out, "    [%02i]channel pitchbend: %04xh\n", e->channel,
              static_cast<unsigned>(e->param2) << pitchbend_highshift |
                  static_cast<unsigned>(e->param1));
        return 1;
    case event_sysex:
    case event_sysex_div:
        linef(out, "    [EX]sysex %u bytes\n", e->len);
        return 1;
    case event_meta:
        return print_meta_debug(out, e);
    }
    linef(out, "    ERROR: STRAY EVENT (should not happen even with mangled input)\n");
    return 1;
}

static int print_track_debug(dumpout_t* out, const track_t* t) {
    linef(out, "  numevents: %u\n", t->numevents);
    for (u32 i = 0; i < t->numevents; i++) {
        linef(out, "  event %u\n", i);
        if (!print_event_debug(out, &t->events[i])) return 0;
    }
    return 1;
}

int dump_midi(callctx_t* cx, const midi_t* m, tonexlat_text_fn line, void* opaque) {
    dumpout_t out{cx, line, opaque};
    linef(&out, "midi header:\n");
    if (m->smpte_fps)
        linef(&out, "  SMPTE timescale: %i fps, %i delta per frame\n", m->smpte_fps, m->timing);
    else
        linef(&out, "  standard timescale: %i delta per quarter note\n", m->timing);
    linef(&out, "  Type %i (%s)\n", m->mode, modename(m->mode));
    linef(&out, "  %u tracks\n", m->numtracks);
    for (u32 i = 0; i < m->numtracks; i++) {
        linef(&out, "track %u\n", i);
        if (!print_track_debug(&out, &m->tracks[i])) return 0;
    }
    return 1;
}

static void writestdout(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stdout);
}

int print_midi_debug(callctx_t* cx, const midi_t* m) {
    return dump_midi(cx, m, writestdout, nullptr);
}
