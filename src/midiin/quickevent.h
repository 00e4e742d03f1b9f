// The quick path of the MIDI reader: the channel events that make up most
// of a file, decoded without a check of each byte where the input surely
// holds the whole of one. The reader, the scan and the merge that feeds the
// converter compile it into their loops.
#pragma once

#include <cstddef>

#include "base/ints.h"
#include "midiin/parsemidi.h"

constexpr u8 status_bit = 0x80;
constexpr u8 data_mask = 0x7F;
constexpr u8 varlen_more = 0x80;
constexpr int varlen_maxbytes = 4;

// Running status before the first event of a track has nothing to repeat.
constexpr u32 no_previous_event = 0xDEADBEEF;

// The longest channel event: a four-byte delta, a status byte, two data bytes.
constexpr std::size_t longest_channel_event = varlen_maxbytes + 3;

// Most events of a file are channel events: where the input surely holds
// the whole of one, it is read without a check of each byte. These give 0,
// having read nothing, for anything else, which the general path reads with
// its checks and messages.

// These run once or twice for every event of a file: as calls they would
// cost more than their work.
// The general path they leave the rest to stays a call of its own, so that
// its registers are not saved for every event.
#if defined(__GNUC__) || defined(__clang__)
#define QUICK_INLINE [[gnu::always_inline]] inline
#define GENERAL_PATH [[gnu::noinline]]
#else
#define QUICK_INLINE inline
#define GENERAL_PATH
#endif

// The layout of the channel event at p: its length in bytes, its delta,
// where its first data byte is, and its kind and channel (the running
// status's where it has no status byte of its own).
struct channelevent_t {
    std::size_t length;
    std::size_t body;
    u32 delta;
    event_type_t type;
    int channel;
    bool repeated;  // in running status: no status byte of its own
};

// The kinds of channel event with one data byte, one bit each.
constexpr u32 onebyte_types = 1u << event_programchange | 1u << event_channelaftertouch;

QUICK_INLINE int quicklayout(const u8* p, std::size_t avail, event_type_t prevev, int prevch,
                                    channelevent_t* ce) {
    if (avail < longest_channel_event) return 0;
    u32 delta = p[0] & data_mask;
    std::size_t used = 1;
    if (p[0] & varlen_more) {
        while ((p[used] & varlen_more) && used < varlen_maxbytes - 1)
            delta = (delta << 7) + (p[used++] & data_mask);
        if (p[used] & varlen_more) return 0;
        delta = (delta << 7) + (p[used++] & data_mask);
    }
    const u8 status = p[used];
    if (status < status_bit) {
        if (static_cast<u32>(prevev) > event_pitchbend) return 0;
        ce->type = prevev;
        ce->channel = prevch;
        ce->repeated = true;
    } else {
        if (status >= 0xF0) return 0;
        ce->type = static_cast<event_type_t>((status >> 4) - 8);
        ce->channel = status & 0x0F;
        ce->repeated = false;
        used++;
    }
    ce->delta = delta;
    ce->body = used;
    ce->length = used + ((onebyte_types >> ce->type) & 1 ? 1 : 2);
    return 1;
}

// Decodes the channel event at p; gives its length in bytes.
QUICK_INLINE std::size_t quickchannelevent(const u8* p, std::size_t avail, event_type_t prevev,
                                                  int prevch, event_t* event) {
    channelevent_t ce;
    if (!quicklayout(p, avail, prevev, prevch, &ce)) return 0;
    // Each field once; the byte after a one-byte body is in the input too.
    event->delta = ce.delta;
    event->type = ce.type;
    event->channel = ce.channel;
    event->param1 = p[ce.body] & data_mask;
    event->param2 = ce.length - ce.body == 2 ? p[ce.body + 1] & data_mask : 0;
    event->len = 0;
    event->data = nullptr;
    return ce.length;
}

// The data bytes of a channel event, by the high four bits of its status
// byte: program change and channel aftertouch have one, the others two.
constexpr u8 channel_databytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// The same by the whole status byte, 0 for every byte that is not one of a
// channel event: one look tells a channel event's length and that it is one.
struct statusbytes_t {
    u8 databytes[256];
};
constexpr statusbytes_t status_databytes = [] {
    statusbytes_t t{};
    for (int b = status_bit; b < 0xF0; b++) t.databytes[b] = channel_databytes[b >> 4];
    return t;
}();

// The body of a channel event, from its status byte (or, in running status,
// its first data byte) at p, where at least three bytes of input are left;
// *running is the status byte that running status repeats (0: none), and
// becomes the event's. Gives where the body ends, or null, having read
// nothing, for any other event. The delta before it is the caller's to set,
// and so is the payload: a channel event has none, and its reader, the
// merge, leaves the payload fields of such an event as they were (see
// filemerge_take).
QUICK_INLINE const u8* quickbody(const u8* p, u8* running, event_t* event) {
    u8 status = p[0];
    const u8* body = p + 1;
    if (status < status_bit) {
        status = *running;
        body = p;
        if (status == 0) return nullptr;
    } else if (status >= 0xF0) {
        return nullptr;
    }
    *running = status;
    // Both data bytes are read, the second whether or not it belongs to the
    // event: the three bytes are there.
    const std::size_t databytes = status_databytes.databytes[status];
    const u8 first = body[0], second = body[1];
    event->type = static_cast<event_type_t>((status >> 4) - 8);
    event->channel = status & 0x0F;
    event->param1 = first & data_mask;
    event->param2 = databytes == 2 ? second & data_mask : 0;
    return body + databytes;
}

// The running status as the status byte it repeats (0: none).
inline u8 runningstatus(event_type_t lastev, int lastch) {
    return static_cast<u32>(lastev) <= event_pitchbend ? static_cast<u8>(status_bit | (lastev << 4) | lastch) : 0;
}
