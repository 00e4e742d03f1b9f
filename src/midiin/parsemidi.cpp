#include "midiin/parsemidi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/escape.h"
#include "base/smalloc.h"
#include "midiin/quickevent.h"

// Read cursor over the whole input file. Every byte is read through
// readchar, which holds the only bounds check.
struct memfile_t {
    const u8* data;
    std::size_t len;
    std::size_t pos;
    callctx_t* cx;  // where the reasons go
    bool borrow;    // payloads point into the data instead of being copied
};

constexpr u32 header_length = 6;
constexpr u16 max_file_mode = 2;
constexpr u16 division_smpte_bit = 0x8000;
// A track's event array starts with room for this many and doubles, but
// never beyond what the rest of the input could fill.
constexpr u32 event_array_start = 100;
// The shortest event: a one-byte delta and one data byte in running status.
constexpr std::size_t min_event_bytes = 2;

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

// The event after its delta, which *event already holds, all else zero.
static int parseeventbody(event_t* event, memfile_t* mf, unsigned* bytes, event_type_t prevev,
                          int prevch) {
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

static int parseevent(event_t* event, memfile_t* mf, unsigned* bytes, event_type_t prevev,
                      int prevch) {
    *event = event_t{};
    if (!readvarlen(&event->delta, mf, bytes)) return 0;
    return parseeventbody(event, mf, bytes, prevev, prevch);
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

// A scan only needs to know where a channel event ends: it skips them as
// long as each lies wholly in the input and the chunk is not read to its
// end, counting them and keeping the running status, which stands here as
// the status byte it repeats (0: none).
QUICK_INLINE static void skipchannelevents(memfile_t* mf, unsigned* readbytes, unsigned totalbytes,
                                           event_type_t* lastev, int* lastch, u32* numevents) {
    const u8* const data = mf->data;
    const std::size_t start = mf->pos;
    // The events skipped start before the chunk's end, and where the input
    // surely holds the longest channel event.
    const std::size_t chunkend = start + (totalbytes - *readbytes);
    const std::size_t inputend = mf->len >= longest_channel_event ? mf->len - longest_channel_event + 1 : 0;
    const std::size_t limit = chunkend < inputend ? chunkend : inputend;
    u8 running = runningstatus(*lastev, *lastch);
    // The data bytes of the running status's events, looked up when it
    // changes; 0 while there is none.
    std::size_t runbytes = running ? channel_databytes[running >> 4] : 0;
    const u8* p = data + start;
    const u8* const end = data + limit;
    u32 count = *numevents;
    while (p < end) {
        // Where the event's body starts, after its delta.
        const u8* body = p + 1;
        if (p[0] & varlen_more) {
            std::size_t used = 1;
            while ((p[used] & varlen_more) && used < varlen_maxbytes - 1) used++;
            if (p[used] & varlen_more) break;
            body = p + used + 1;
        }
        const u8 status = *body;
        if (status & status_bit) {
            const u8 databytes = status_databytes.databytes[status];
            if (databytes == 0) break;
            running = status;
            runbytes = databytes;
            body++;
        } else if (runbytes == 0) {
            break;
        }
        p = body + runbytes;
        count++;
    }
    const auto pos = static_cast<std::size_t>(p - data);
    mf->pos = pos;
    *readbytes += static_cast<unsigned>(pos - start);
    *numevents = count;
    if (running != 0) {
        *lastev = static_cast<event_type_t>((running >> 4) - 8);
        *lastch = running & 0x0F;
    }
}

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
        if (!track) {
            skipchannelevents(mf, &readbytes, totalbytes, &lastev, &lastch, &numevents);
            if (readbytes >= totalbytes) break;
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

// The events the quick path does not take: meta and system-exclusive
// events, long deltas and the last few bytes of the file.
GENERAL_PATH static int cursor_general(eventcursor_t* c, event_t* e) {
    memfile_t mf{c->data, c->len, c->pos, &c->quiet, true};
    unsigned bytes = 0;
    if (!parseevent(e, &mf, &bytes, c->lastev, c->lastch)) return 0;
    c->pos = mf.pos;
    keeprunningstatus(e, &c->lastev, &c->lastch);
    c->left--;
    return 1;
}

GENERAL_PATH int scanned_event_general(const songscan_t* scan, std::size_t* pos, u32 delta,
                                       event_type_t* lastev, int* lastch, event_t* e) {
    callctx_t quiet = callctx_make(nullptr, nullptr);
    memfile_t mf{scan->data, scan->len, *pos, &quiet, true};
    unsigned bytes = 0;
    *e = event_t{};
    e->delta = delta;
    if (!parseeventbody(e, &mf, &bytes, *lastev, *lastch)) return 0;
    *pos = mf.pos;
    keeprunningstatus(e, lastev, lastch);
    return 1;
}

// The cursor's next event when the quick path takes it; 0, having read
// nothing, when the general path must.
QUICK_INLINE static int cursor_quick(eventcursor_t* c, event_t* e) {
    const std::size_t used =
        quickchannelevent(c->data + c->pos, c->len - c->pos, c->lastev, c->lastch, e);
    if (used == 0) return 0;
    c->pos += used;
    c->lastev = e->type;
    c->lastch = e->channel;
    c->left--;
    return 1;
}

int cursor_next(eventcursor_t* c, event_t* e) {
    if (c->left == 0) return 0;
    if (cursor_quick(c, e)) return 1;
    return cursor_general(c, e);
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

struct mididumpout_t {
    callctx_t* cx;
    tonexlat_text_fn line;
    void* opaque;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void linef(mididumpout_t* out, const char* format, ...) {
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

// Escaped text gathered into a line of exactly its length: the first pass
// over the text counts, the second copies.
struct linefill_t {
    char* at;  // null: counting
    std::size_t len;
};

static void fillline(void* opaque, const char* text, std::size_t len) {
    auto* f = static_cast<linefill_t*>(opaque);
    if (f->at) std::memcpy(f->at + f->len, text, len);
    f->len += len;
}

// The payload carries no terminator of its own and may hold zero bytes; the
// text shown stops at the first zero, as a C string would. Bytes that would
// act on a terminal or end the line are escaped.
static int print_text_debug(mididumpout_t* out, const event_t* e) {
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
    linefill_t fill{nullptr, 0};
    escapebytes(e->data, textlen, escape_line, fillline, &fill);
    const std::size_t linelen = static_cast<std::size_t>(headlen) + fill.len + 1;
    auto* text = static_cast<char*>(smalloc(out->cx, linelen));
    if (!text) return 0;
    std::memcpy(text, head, static_cast<std::size_t>(headlen));
    fill = linefill_t{text + headlen, 0};
    escapebytes(e->data, textlen, escape_line, fillline, &fill);
    text[linelen - 1] = '\n';
    out->line(out->opaque, text, linelen);
    std::free(text);
    return 1;
}

// The line of a meta event. Payload bytes are read only once len says they
// are there.
static int print_meta_debug(mididumpout_t* out, const event_t* e) {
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

// The lines of every event are built piece by piece: formatting them with
// printf cost most of a large file's dump. Each is shorter than
// dump_line_size: a few words and at most three numbers.
struct linebuilder_t {
    char text[dump_line_size];
    std::size_t len;
};

static void addtext(linebuilder_t* b, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(b->text + b->len, text, n);
    b->len += n;
}

static void adddecimal(linebuilder_t* b, long long value) {
    b->len += formatdecimal(b->text + b->len, value);
}

// As "%02i" writes it: a lone digit gets a zero before it.
static void addtwodigits(linebuilder_t* b, int value) {
    if (value >= 0 && value < 10) b->text[b->len++] = '0';
    adddecimal(b, value);
}

// As "%04x" writes it.
static void addhex4(linebuilder_t* b, unsigned value) {
    constexpr int least_digits = 4;
    char digits[2 * sizeof value];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    while (n < least_digits) digits[n++] = '0';
    while (n > 0) b->text[b->len++] = digits[--n];
}

static void giveline(mididumpout_t* out, const linebuilder_t* b) { out->line(out->opaque, b->text, b->len); }

static void print_delta_debug(mididumpout_t* out, u32 delta) {
    linebuilder_t b;
    b.len = 0;
    addtext(&b, "    delta ");
    adddecimal(&b, delta);
    addtext(&b, "\n");
    giveline(out, &b);
}

// The channel events' lines, "    [CC]" and then these with the first data
// byte, and the second where there is one.
struct channelline_t {
    const char* first;
    const char* second;  // null: the event has one data byte
};
static const channelline_t channel_lines[] = {
    {"note off: key ", " velo "},        // event_noteoff
    {"note on: key ", " velo "},         // event_noteon
    {"note aftertouch: key ", " amnt "}, // event_noteaftertouch
    {"controller: type ", " val "},      // event_controller
    {"program change: ", nullptr},       // event_programchange
    {"channel aftertouch: amnt ", nullptr},  // event_channelaftertouch
};
static_assert(sizeof channel_lines / sizeof *channel_lines == event_pitchbend);

static void print_channel_debug(mididumpout_t* out, const event_t* e) {
    linebuilder_t b;
    b.len = 0;
    addtext(&b, "    [");
    addtwodigits(&b, e->channel);
    addtext(&b, "]");
    if (e->type == event_pitchbend) {
        addtext(&b, "channel pitchbend: ");
        addhex4(&b, static_cast<unsigned>(e->param2) << pitchbend_highshift |
                        static_cast<unsigned>(e->param1));
        addtext(&b, "h");
    } else {
        const channelline_t* l = &channel_lines[e->type];
        addtext(&b, l->first);
        adddecimal(&b, e->param1);
        if (l->second) {
            addtext(&b, l->second);
            adddecimal(&b, e->param2);
        }
    }
    addtext(&b, "\n");
    giveline(out, &b);
}

static int print_event_debug(mididumpout_t* out, const event_t* e) {
    print_delta_debug(out, e->delta);
    switch (e->type) {
    case event_noteoff:
    case event_noteon:
    case event_noteaftertouch:
    case event_controller:
    case event_programchange:
    case event_channelaftertouch:
    case event_pitchbend:
        print_channel_debug(out, e);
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

static void print_number_debug(mididumpout_t* out, u32 index) {
    linebuilder_t b;
    b.len = 0;
    addtext(&b, "  event ");
    adddecimal(&b, index);
    addtext(&b, "\n");
    giveline(out, &b);
}

static void print_header_debug(mididumpout_t* out, int mode, int smpte_fps, int timing, u32 numtracks) {
    linef(out, "midi header:\n");
    if (smpte_fps)
        linef(out, "  SMPTE timescale: %i fps, %i delta per frame\n", smpte_fps, timing);
    else
        linef(out, "  standard timescale: %i delta per quarter note\n", timing);
    linef(out, "  Type %i (%s)\n", mode, modename(mode));
    linef(out, "  %u tracks\n", numtracks);
}

int dump_midi(callctx_t* cx, const midi_t* m, tonexlat_text_fn line, void* opaque) {
    mididumpout_t out{cx, line, opaque};
    print_header_debug(&out, m->mode, m->smpte_fps, m->timing, m->numtracks);
    for (u32 i = 0; i < m->numtracks; i++) {
        const track_t* t = &m->tracks[i];
        linef(&out, "track %u\n", i);
        linef(&out, "  numevents: %u\n", t->numevents);
        for (u32 k = 0; k < t->numevents; k++) {
            print_number_debug(&out, k);
            if (!print_event_debug(&out, &t->events[k])) return 0;
        }
    }
    return 1;
}

int dump_scan(callctx_t* cx, const songscan_t* scan, tonexlat_text_fn line, void* opaque) {
    mididumpout_t out{cx, line, opaque};
    print_header_debug(&out, scan->mode, scan->smpte_fps, scan->timing, scan->numtracks);
    for (u32 i = 0; i < scan->numtracks; i++) {
        linef(&out, "track %u\n", i);
        linef(&out, "  numevents: %u\n", scan->tracks[i].numevents);
        eventcursor_t c = trackcursor(scan, i);
        event_t e;
        for (u32 k = 0; cursor_next(&c, &e); k++) {
            print_number_debug(&out, k);
            if (!print_event_debug(&out, &e)) return 0;
        }
    }
    return 1;
}

static void writestdout(void*, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, stdout);
}

int print_midi_debug(callctx_t* cx, const midi_t* m) {
    return dump_midi(cx, m, writestdout, nullptr);
}
