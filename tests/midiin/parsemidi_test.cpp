#include "midiin/parsemidi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"
#include "midibytes.h"


struct parsed {
    midi_t* song;
    std::string err;
};

static parsed parse(const bytes& file) {
    std::string err;
    callctx_t cx = collectinto(&err);
    midi_t* song = parsemidi(&cx, file.data(), file.size());
    return {song, err};
}

// A one-track format-0 file at 96 ticks per quarter note.
static bytes onetrack(const bytes& body) { return smf(0, 96, {body}); }

// The header of a file that declares `n` tracks, followed by raw bytes.
static bytes declared(u16 numtracks, const bytes& rest) { return cat({mthd(0, numtracks, 96), rest}); }

TEST(ParseMidi, SmallestValidFile) {
    parsed p = parse(onetrack(endoftrack()));
    ASSERT_NE(nullptr, p.song);
    EXPECT_EQ("", p.err);
    EXPECT_EQ(0, p.song->mode);
    EXPECT_EQ(1u, p.song->numtracks);
    EXPECT_EQ(0, p.song->smpte_fps);
    EXPECT_EQ(96, p.song->timing);
    ASSERT_EQ(1u, p.song->tracks[0].numevents);
    const event_t& e = p.song->tracks[0].events[0];
    EXPECT_EQ(event_meta, e.type);
    EXPECT_EQ(15, e.channel);
    EXPECT_EQ(meta_endoftrack, e.param1);
    EXPECT_EQ(0u, e.len);
    EXPECT_EQ(nullptr, e.data);
    freemidi(p.song);
}

TEST(ParseMidi, DivisionGivesFrameRateAndTiming) {
    struct {
        u16 division;
        int fps, timing;
    } cases[] = {
        {0xE728, 25, 40}, {0xE250, 30, 80}, {0xE818, 24, 24}, {0xE328, 29, 40},
        {0x01E0, 0, 480}, {0x0000, 0, 0},   {0x8000, 128, 0}, {0xFFFF, 1, 255},
    };
    for (const auto& c : cases) {
        parsed p = parse(smf(2, c.division, {endoftrack()}));
        ASSERT_NE(nullptr, p.song) << std::hex << c.division;
        EXPECT_EQ(c.fps, p.song->smpte_fps) << std::hex << c.division;
        EXPECT_EQ(c.timing, p.song->timing) << std::hex << c.division;
        EXPECT_EQ(2, p.song->mode);
        freemidi(p.song);
    }
}

TEST(ParseMidi, RefusesMalformedFilesWithTheirReason) {
    const bytes eot = endoftrack();
    const bytes noteon_off = {0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40};
    struct {
        const char* what;
        bytes file;
        const char* err;
    } cases[] = {
        {"empty input", {}, "parsemidi: unexpected end of stream\n"},
        {"header cut short", {'M', 'T', 'h', 'd', 0, 0}, "parsemidi: unexpected end of stream\n"},
        {"wrong magic", chunk("MThx", {0, 0, 0, 1, 0, 96}), "parsemidi: missing header\n"},
        {"header length 8", chunk("MThd", {0, 0, 0, 1, 0, 96, 0, 0}), "parsemidi: abnormal header\n"},
        {"format 3", cat({mthd(3, 1, 96), chunk("MTrk", eot)}), "parsemidi: unknown file mode\n"},
        {"no tracks", mthd(0, 0, 96), "parsemidi: no tracks!\n"},
        {"division missing", bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0},
         "parsemidi: unexpected end of stream\n"},
        {"second track missing", declared(2, chunk("MTrk", eot)),
         "parsemidi: unexpected end of stream\n"},
        {"other chunk type", declared(1, chunk("XFIH", eot)), "parsemidi: missing track header\n"},
        {"empty track", declared(1, chunk("MTrk", {})), "parsemidi: track overrun (fatal)0 0\n"},
        {"no end of track", declared(1, chunk("MTrk", noteon_off)),
         "parsemidi: track overrun (fatal)8 8\n"},
        {"system status byte", declared(1, chunk("MTrk", {0x00, 0xF8})),
         "parsemidi: unknown event f8\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f1", declared(1, chunk("MTrk", {0x00, 0xF1})),
         "parsemidi: unknown event f1\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f2", declared(1, chunk("MTrk", {0x00, 0xF2})),
         "parsemidi: unknown event f2\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f3", declared(1, chunk("MTrk", {0x00, 0xF3})),
         "parsemidi: unknown event f3\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f4", declared(1, chunk("MTrk", {0x00, 0xF4})),
         "parsemidi: unknown event f4\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f5", declared(1, chunk("MTrk", {0x00, 0xF5})),
         "parsemidi: unknown event f5\nparsemidi: track overrun (fatal)2 2\n"},
        {"system common status f6", declared(1, chunk("MTrk", {0x00, 0xF6})),
         "parsemidi: unknown event f6\nparsemidi: track overrun (fatal)2 2\n"},
        {"running status first", onetrack(cat({{0x00, 0x3C, 0x40}, eot})),
         "parsemidi: big problem\n"},
        {"payload cut short", declared(1, cat({{'M', 'T', 'r', 'k', 0, 0, 0, 9}, {0x00, 0xFF, 0x01, 0x05, 'a', 'b', 'c'}})),
         "parsemidi: unexpected end of stream\n"},
        {"delta cut short", declared(1, bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x81}),
         "parsemidi: unexpected end of stream\n"},
        // The variable-length message has no newline of its own.
        {"five-byte delta", declared(1, chunk("MTrk", {0x80, 0x80, 0x80, 0x80})),
         "parsemidi: broken variable lengthparsemidi: track overrun (fatal)4 4\n"},
        {"five-byte length", onetrack(cat({{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, eot})),
         "parsemidi: broken variable length"},
        {"track after excess data", declared(2, cat({chunk("MTrk", cat({eot, {0x00, 0x00}})), chunk("MTrk", eot)})),
         "parsemidi: excess data at end of track (non-fatal?) 4 6\nparsemidi: missing track header\n"},
    };
    for (const auto& c : cases) {
        parsed p = parse(c.file);
        EXPECT_EQ(nullptr, p.song) << c.what;
        EXPECT_EQ(c.err, p.err) << c.what;
    }
}

TEST(ParseMidi, ATrackOfChannelEventsThatFillsItsChunkWithoutAnEndIsOverrun) {
    // The events end exactly where the chunk does, with no end of track,
    // and another chunk follows: its bytes are not read as events, by the
    // parser nor by the scan that the converter reads through.
    const struct {
        const char* what;
        bytes body;
        const char* err;
    } cases[] = {
        {"each with its status", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40},
         "parsemidi: track overrun (fatal)8 8\n"},
        {"in running status", {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C, 0x00, 0x00, 0x3E, 0x40, 0x00, 0x3E, 0x00},
         "parsemidi: track overrun (fatal)13 13\n"},
        {"one-byte messages in running status", {0x00, 0xC0, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08},
         "parsemidi: track overrun (fatal)9 9\n"},
    };
    for (const auto& c : cases) {
        const bytes file = declared(2, cat({chunk("MTrk", c.body), chunk("MTrk", endoftrack())}));
        parsed p = parse(file);
        EXPECT_EQ(nullptr, p.song) << c.what;
        EXPECT_EQ(c.err, p.err) << c.what;

        std::string scanerr;
        callctx_t cx = collectinto(&scanerr);
        songscan_t scan;
        EXPECT_EQ(0, scanmidi(&cx, file.data(), file.size(), &scan)) << c.what;
        EXPECT_EQ(c.err, scanerr) << c.what;
    }
}

TEST(ParseMidi, PayloadLongerThanTheFileFailsWithoutAllocatingIt) {
    // The length says 256 MiB - 1; the file has 30 bytes. The leak checker
    // and the allocator's own limits would both notice a real allocation.
    bytes file = onetrack({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01});
    ASSERT_LT(file.size(), 30u);
    parsed p = parse(file);
    EXPECT_EQ(nullptr, p.song);
    EXPECT_EQ("parsemidi: unexpected end of stream\n", p.err);
}

TEST(ParseMidi, LenientTrackLengthsAreAccepted) {
    // End of track two bytes early: accepted, and the two bytes are not read.
    parsed early = parse(declared(1, chunk("MTrk", cat({endoftrack(), {0x00, 0x00}}))));
    ASSERT_NE(nullptr, early.song);
    EXPECT_EQ("parsemidi: excess data at end of track (non-fatal?) 4 6\n", early.err);
    freemidi(early.song);

    // Declared length 3, end of track takes 4: accepted; the next chunk
    // starts right after the event.
    bytes shortlen = {'M', 'T', 'r', 'k', 0, 0, 0, 3, 0x00, 0xFF, 0x2F, 0x00};
    parsed late = parse(declared(2, cat({shortlen, chunk("MTrk", endoftrack())})));
    ASSERT_NE(nullptr, late.song);
    EXPECT_EQ("parsemidi: track overrun (non-fatal?)4 3\n", late.err);
    EXPECT_EQ(2u, late.song->numtracks);
    freemidi(late.song);
}

TEST(ParseMidi, BytesAfterTheLastTrackAndEventsAfterEndOfTrackAreIgnored) {
    bytes body = cat({endoftrack(), ev(0, {0x90, 0x3C, 0x40})});
    parsed p = parse(cat({onetrack(body), {'j', 'u', 'n', 'k'}}));
    ASSERT_NE(nullptr, p.song);
    EXPECT_EQ("parsemidi: excess data at end of track (non-fatal?) 4 8\n", p.err);
    EXPECT_EQ(1u, p.song->tracks[0].numevents);
    freemidi(p.song);
}

struct decodecase {
    const char* what;
    bytes events;  // decoded after a note-on on channel 0 (for running status)
    event_type_t type;
    u32 delta;
    int channel, param1, param2;
    bytes payload;
};

TEST(ParseMidi, DecodesEveryKindOfEvent) {
    const decodecase cases[] = {
        {"note on", {0x00, 0x90, 0x3C, 0x40}, event_noteon, 0, 0, 60, 64, {}},
        {"running status note on", {0x10, 0x3C, 0x00}, event_noteon, 16, 0, 60, 0, {}},
        {"note off", {0x00, 0x8A, 0x3C, 0x7F}, event_noteoff, 0, 10, 60, 127, {}},
        {"aftertouch", {0x00, 0xA1, 0x3C, 0x10}, event_noteaftertouch, 0, 1, 60, 16, {}},
        {"controller", {0x00, 0xBF, 0x07, 0x64}, event_controller, 0, 15, 7, 100, {}},
        {"pitch bend", {0x81, 0x40, 0xE3, 0x00, 0x40}, event_pitchbend, 192, 3, 0, 64, {}},
        {"program change", {0x00, 0xC5, 0x13}, event_programchange, 0, 5, 19, 0, {}},
        {"channel pressure", {0x00, 0xD2, 0x33}, event_channelaftertouch, 0, 2, 51, 0, {}},
        {"data bytes masked", {0x00, 0x90, 0xBC, 0xC0}, event_noteon, 0, 0, 60, 64, {}},
        {"tempo", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, event_meta, 0, 15, 0x51, 0, {0x07, 0xA1, 0x20}},
        {"meta type unmasked", {0x00, 0xFF, 0x9F, 0x00}, event_meta, 0, 15, 159, 0, {}},
        {"sysex", {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, event_sysex, 0, 0, 0, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"escape sysex", {0x00, 0xF7, 0x01, 0x42}, event_sysex_div, 0, 7, 0, 0, {0x42}},
        {"four-byte delta", {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}, event_noteon, 0x0FFFFFFF, 0, 60, 64, {}},
        {"padded delta", {0x80, 0x00, 0x90, 0x3C, 0x40}, event_noteon, 0, 0, 60, 64, {}},
    };
    for (const auto& c : cases) {
        parsed p = parse(onetrack(cat({{0x00, 0x90, 0x30, 0x01}, c.events, endoftrack()})));
        ASSERT_NE(nullptr, p.song) << c.what << ": " << p.err;
        EXPECT_EQ("", p.err) << c.what;
        ASSERT_EQ(3u, p.song->tracks[0].numevents) << c.what;
        const event_t& e = p.song->tracks[0].events[1];
        EXPECT_EQ(c.type, e.type) << c.what;
        EXPECT_EQ(c.delta, e.delta) << c.what;
        EXPECT_EQ(c.channel, e.channel) << c.what;
        EXPECT_EQ(c.param1, e.param1) << c.what;
        EXPECT_EQ(c.param2, e.param2) << c.what;
        ASSERT_EQ(c.payload.size(), e.len) << c.what;
        EXPECT_EQ(c.payload, bytes(e.data, e.data + e.len)) << c.what;
        freemidi(p.song);
    }
}

TEST(ParseMidi, RunningStatusAfterMetaAndSysexContinuesTheLastChannelMessage) {
    // Meta and sysex events neither set nor clear running status: a data byte
    // after one repeats the track's last channel message, as players read it.
    struct want {
        event_type_t type;
        int channel, param1, param2;
    };
    const want text = {event_meta, 15, 0x01, 0};
    const want sysex = {event_sysex, 0, 0, 0};
    const want eotev = {event_meta, 15, 0x2F, 0};
    struct {
        const char* what;
        bytes body;
        std::vector<want> events;
    } cases[] = {
        {"after a text event", {0x00, 0x92, 0x2D, 0x64, 0x81, 0x70, 0xFF, 0x01, 0x00, 0x00, 0x3D, 0x64,
                                0x60, 0x82, 0x2D, 0x40, 0x00, 0xFF, 0x2F, 0x00},
         {{event_noteon, 2, 0x2D, 0x64}, text, {event_noteon, 2, 0x3D, 0x64}, {event_noteoff, 2, 0x2D, 0x40}, eotev}},
        {"after a sysex, a one-byte message", cat({{0x00, 0xC3, 0x05, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x07}, endoftrack()}),
         {{event_programchange, 3, 5, 0}, sysex, {event_programchange, 3, 7, 0}, eotev}},
        {"a velocity-0 note-on after a meta event", cat({{0x00, 0x90, 0x3C, 0x40}, meta(0, 0x06, {'m'}), {0x10, 0x3C, 0x00}, endoftrack()}),
         {{event_noteon, 0, 0x3C, 0x40}, {event_meta, 15, 0x06, 0}, {event_noteon, 0, 0x3C, 0}, eotev}},
    };
    for (const auto& c : cases) {
        const bytes file = onetrack(c.body);
        parsed p = parse(file);
        ASSERT_NE(nullptr, p.song) << c.what << ": " << p.err;
        const track_t& t = p.song->tracks[0];
        ASSERT_EQ(c.events.size(), t.numevents) << c.what;
        // The scan that the converter reads through must see the same events.
        callctx_t cx = callctx_make(nullptr, nullptr);
        songscan_t scan;
        ASSERT_EQ(1, scanmidi(&cx, file.data(), file.size(), &scan)) << c.what;
        ASSERT_EQ(c.events.size(), scan.tracks[0].numevents) << c.what;
        eventcursor_t cursor = trackcursor(&scan, 0);
        for (std::size_t i = 0; i < c.events.size(); i++) {
            const want& w = c.events[i];
            event_t fromcursor;
            ASSERT_EQ(1, cursor_next(&cursor, &fromcursor)) << c.what << " event " << i;
            for (const event_t* e : {&t.events[i], &fromcursor}) {
                EXPECT_EQ(w.type, e->type) << c.what << " event " << i;
                EXPECT_EQ(w.channel, e->channel) << c.what << " event " << i;
                EXPECT_EQ(w.param1, e->param1) << c.what << " event " << i;
                if (w.type != event_meta && w.type != event_sysex) {
                    EXPECT_EQ(w.param2, e->param2) << c.what << " event " << i;
                }
            }
        }
        freescan(&scan);
        freemidi(p.song);
    }
    // With no channel message before it there is nothing to run on.
    parsed p = parse(onetrack(cat({meta(0, 0x01, {'h', 'i'}), {0x00, 0x05, 0x00}, endoftrack()})));
    EXPECT_EQ(nullptr, p.song);
    EXPECT_EQ("parsemidi: big problem\n", p.err);
}

TEST(ParseMidi, LongTracksAndManyTracksKeepEveryEventInOrder) {
    bytes body;
    for (int i = 0; i < 250; i++) body = cat({body, ev(1, {0x90, static_cast<u8>(i % 128), 0x40})});
    body = cat({body, endoftrack()});
    std::vector<bytes> tracks(3, body);
    parsed p = parse(smf(1, 96, tracks));
    ASSERT_NE(nullptr, p.song) << p.err;
    ASSERT_EQ(3u, p.song->numtracks);
    for (u32 t = 0; t < 3; t++) {
        ASSERT_EQ(251u, p.song->tracks[t].numevents);
        for (int i = 0; i < 250; i++) EXPECT_EQ(i % 128, p.song->tracks[t].events[i].param1);
    }
    freemidi(p.song);
}

TEST(ParseMidi, FailureInALaterTrackReleasesTheEarlierOnes) {
    // The sanitizer build's leak checker holds this test to "exactly once".
    bytes good = chunk("MTrk", cat({meta(0, 0x03, {'x'}), endoftrack()}));
    parsed p = parse(declared(3, cat({good, good, chunk("MTrk", {0x00, 0xFF, 0x01, 0x05, 'a'})})));
    EXPECT_EQ(nullptr, p.song);
    EXPECT_EQ("parsemidi: unexpected end of stream\n", p.err);
}
