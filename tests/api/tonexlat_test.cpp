// The public interface (tonexlat/tonexlat.h): conversion, dump, check,
// statuses and messages; every allocation made to fail in turn; many threads at once.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "midibytes.h"
#include "muscheck.h"
#include "musout/pipeline.h"

namespace {

using messagelist = std::vector<std::string>;

// One element per call, so a line's or a message's exact bytes and length
// are kept.
void appendline(void* opaque, const char* text, std::size_t len) {
    static_cast<messagelist*>(opaque)->emplace_back(text, len);
}

void appendcall(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    appendline(opaque, text, len);
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

void append(bytes* to, const bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

/* ---- fixtures ---- */

// A program change, a note and the end of the track: no remarks.
const bytes song = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}),
                                    endoftrack()})});
const bytes songmus = {0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                       0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x60};

// The same music in two tracks, with two remarks on the way.
const bytes twotracks =
    smf(1, 96, {cat({meta(0, 0x03, text("intro")), endoftrack()}),
                cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 64}), endoftrack()})});

// A sequence name, a program and a percussion note: instruments 5 and 136
// (36 + 100), MUS channels 0 and 15.
const bytes drums = smf(0, 96, {cat({meta(0, 0x03, text("drums")), ev(0, {0xC0, 5}), ev(0, {0x99, 36, 100}),
                                     ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), ev(0, {0x89, 36, 0}),
                                     endoftrack()})});
const bytes drumsmus = {0x4D, 0x55, 0x53, 0x1A, 0x0F, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x88, 0x00, 0x40, 0x00, 0x05, 0x1F,
                        0xA4, 0x64, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x0F, 0x24, 0x60};

// A delta of five bytes where MIDI allows four.
const bytes brokenvarlen = smf(0, 96, {cat({bytes{0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 5}, endoftrack()})});

// 40 tracks on all sixteen channels, percussion among them, and a 41st
// long enough that the reader's event array grows twice.
bytes fortytracks() {
    std::vector<bytes> tracks;
    for (u8 i = 0; i < 40; i++) {
        const u8 ch = i % 16;
        tracks.push_back(cat({ev(0, {static_cast<u8>(0xC0 | ch), i}), ev(i, {static_cast<u8>(0x90 | ch), 60, 100}),
                              ev(96, {static_cast<u8>(0x80 | ch), 60, 0}), endoftrack()}));
    }
    bytes bends;
    for (int i = 0; i < 150; i++) append(&bends, ev(1, {0xE0, 0, static_cast<u8>(i % 128)}));
    append(&bends, endoftrack());
    tracks.push_back(bends);
    return smf(1, 96, tracks);
}

// Sysex, sequencer and text payloads of 100 KB each around the music of `song`.
bytes bigpayloads() {
    const bytes sysex = cat({bytes{0x00, 0xF0}, varlen(100000), bytes(99999, 0x11), bytes{0xF7}});
    return smf(0, 96, {cat({sysex, meta(0, 0x7F, bytes(100000, 0x22)), meta(0, 0x01, bytes(100000, 'x')),
                            ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), endoftrack()})});
}

// 35,000 two-byte pitch wheel events: the score passes 65,535 bytes.
bytes overlongscore() {
    bytes body = ev(0, {0xC0, 5});
    for (int i = 0; i < 35000; i++) append(&body, ev(0, {0xE0, 0, static_cast<u8>(i % 128)}));
    append(&body, endoftrack());
    return smf(0, 96, {body});
}

// The slowest tempo at one tick a quarter note: 2^28 ticks are years.
const bytes delaytoolong = smf(0, 1, {cat({meta(0, 0x51, {0xFF, 0xFF, 0xFF}), ev(0, {0x90, 60, 100}),
                                           ev(0x0FFFFFFF, {0x80, 60, 0}), endoftrack()})});

// Three tracks with payloads, the last one cut short in its end of track.
bytes truncatedlast() {
    bytes whole = smf(1, 96, {cat({meta(0, 0x03, text("one")), ev(0, {0xC0, 1}), endoftrack()}),
                              cat({meta(0, 0x01, text("two")), ev(0, {0x90, 60, 100}), endoftrack()}),
                              cat({meta(0, 0x01, text("three")), ev(0, {0x90, 62, 100}), endoftrack()})});
    whole.resize(whole.size() - 2);
    return whole;
}

// A track whose chunk ends without an end-of-track event.
const bytes noendoftrack = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100})})});

// A chunk whose declared end falls inside a text event's header, so the
// track runs over it: "track overrun (fatal)10 7", unless the text's
// payload could not be allocated.
bytes overrun() {
    bytes file = smf(0, 96, {cat({ev(0, {0xC0, 5}), meta(0, 0x01, text("abc")), endoftrack()})});
    file[14 + 4 + 3] = 7;  // the low byte of the track chunk's length
    return file;
}

/* ---- calls ---- */

struct converted {
    tonexlat_status status;
    messagelist messages;
    bytes mus;
};

converted publicconvert(const bytes& midi) {
    converted r;
    void* mus = nullptr;
    std::size_t len = 0;
    r.status = tonexlat_convert(midi.data(), midi.size(), &mus, &len, appendcall, &r.messages);
    if (mus) r.mus.assign(static_cast<u8*>(mus), static_cast<u8*>(mus) + len);
    tonexlat_free(mus);
    return r;
}

}  // namespace

/* ---- the public calls ---- */

TEST(PublicConvert, GivesTheMusBytesAndEveryMessageInOrder) {
    const bytes cut = smf(0, 96, {cat({ev(0, {0xC0, 5}), endoftrack()})});
    struct {
        const char* name;
        bytes midi;
        tonexlat_status status;
        messagelist messages;
        bytes mus;
    } cases[] = {
        {"format 0", song, TONEXLAT_OK, {}, songmus},
        {"percussion and a remark", drums, TONEXLAT_OK, {"unneeded meta event stripped\n"}, drumsmus},
        {"format 1",
         twotracks,
         TONEXLAT_OK,
         {"merging tracks on type 1 file\n", "unneeded meta event stripped\n", "non-zero noteoff velocity lost\n"},
         songmus},
        {"empty", {}, TONEXLAT_NOT_MIDI, {"parsemidi: unexpected end of stream\n", "some failure in parsemidi\n"}, {}},
        {"cut short",
         bytes(cut.begin(), cut.end() - 1),
         TONEXLAT_NOT_MIDI,
         {"parsemidi: unexpected end of stream\n", "some failure in parsemidi\n"},
         {}},
        {"no header", text("RIFF"), TONEXLAT_NOT_MIDI,
         {"parsemidi: missing header\n", "some failure in parsemidi\n"}, {}},
        {"broken variable length", brokenvarlen, TONEXLAT_NOT_MIDI,
         {"parsemidi: broken variable length", "some failure in parsemidi\n"}, {}},
        {"track overrun", overrun(), TONEXLAT_NOT_MIDI,
         {"parsemidi: track overrun (fatal)10 7\n", "some failure in parsemidi\n"}, {}},
        {"format 2", smf(2, 96, {endoftrack()}), TONEXLAT_CANNOT_CONVERT, {"convert_midi: can't render mode 2\n"}, {}},
        {"division 0", smf(0, 0, {endoftrack()}), TONEXLAT_CANNOT_CONVERT,
         {"convert_midi: time division of 0 ticks\n"}, {}},
        {"format 1, division 0", smf(1, 0, {endoftrack(), endoftrack()}), TONEXLAT_CANNOT_CONVERT,
         {"merging tracks on type 1 file\n", "convert_midi: time division of 0 ticks\n"}, {}},
    };
    for (const auto& c : cases) {
        const converted r = publicconvert(c.midi);
        EXPECT_EQ(c.status, r.status) << c.name;
        EXPECT_EQ(c.messages, r.messages) << c.name;
        EXPECT_EQ(c.mus, r.mus) << c.name;
    }
    EXPECT_EQ("", muscheck(drumsmus.data(), drumsmus.size()));
}

// Each message with its kind.
struct kindedmessage {
    tonexlat_message_kind kind;
    std::string text;
};

void appendkinded(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    static_cast<std::vector<kindedmessage>*>(opaque)->push_back({kind, std::string(text, len)});
}

TEST(PublicMessages, AFailedCallsLastMessageIsItsOneReason) {
    // A MUS file whose score has an event of type 5 after the first event.
    const bytes badmus = {'M', 'U', 'S', 0x1A, 4, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 60, 0x50, 0};
    struct {
        const char* name;
        bool dump;
        bytes input;
        tonexlat_status status;
        std::string reason;  // "" for a call that succeeds
    } cases[] = {
        {"remarks of a conversion", false, twotracks, TONEXLAT_OK, ""},
        {"not a MIDI file", false, text("RIFF"), TONEXLAT_NOT_MIDI, "some failure in parsemidi\n"},
        {"a song MUS can't hold", false, smf(2, 96, {endoftrack()}), TONEXLAT_CANNOT_CONVERT,
         "convert_midi: can't render mode 2\n"},
        {"a delay too long after remarks", false, delaytoolong, TONEXLAT_CANNOT_CONVERT,
         "convert_midi: delay too long\n"},
        {"dump of a MIDI file", true, twotracks, TONEXLAT_OK, ""},
        {"dump of a broken MIDI file", true, brokenvarlen, TONEXLAT_NOT_MIDI, "some failure in parsemidi\n"},
        {"dump of a MUS file", true, songmus, TONEXLAT_OK, ""},
        {"dump of a broken MUS file", true, badmus, TONEXLAT_NOT_MUS, "musread: event type 5 at offset 18\n"},
    };
    for (const auto& c : cases) {
        std::vector<kindedmessage> said;
        messagelist lines;
        tonexlat_status status;
        if (c.dump) {
            status = tonexlat_dump(c.input.data(), c.input.size(), appendline, &lines, appendkinded, &said);
        } else {
            void* mus;
            std::size_t len;
            status = tonexlat_convert(c.input.data(), c.input.size(), &mus, &len, appendkinded, &said);
            tonexlat_free(mus);
        }
        EXPECT_EQ(c.status, status) << c.name;
        std::size_t reasons = 0;
        for (const kindedmessage& m : said) reasons += m.kind == TONEXLAT_REASON;
        if (c.reason.empty()) {
            EXPECT_EQ(0u, reasons) << c.name;
            continue;
        }
        ASSERT_FALSE(said.empty()) << c.name;
        EXPECT_EQ(1u, reasons) << c.name;
        EXPECT_EQ(TONEXLAT_REASON, said.back().kind) << c.name;
        EXPECT_EQ(c.reason, said.back().text) << c.name;
        // A MUS dump shows its fault as its last line too, as the command prints it.
        if (c.status == TONEXLAT_NOT_MUS) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(c.reason, lines.back()) << c.name;
        }
    }
}

TEST(PublicConvert, FailureLeavesNullAndZeroAndANullMessageFunctionDiscards) {
    for (const bytes* midi : {&twotracks, &brokenvarlen}) {
        u8 sentinel = 0;
        void* mus = &sentinel;
        std::size_t len = 12345;
        const tonexlat_status status = tonexlat_convert(midi->data(), midi->size(), &mus, &len, nullptr, nullptr);
        if (midi == &twotracks) {
            EXPECT_EQ(TONEXLAT_OK, status);
            ASSERT_NE(nullptr, mus);
            EXPECT_EQ(songmus, bytes(static_cast<u8*>(mus), static_cast<u8*>(mus) + len));
        } else {
            EXPECT_EQ(TONEXLAT_NOT_MIDI, status);
            EXPECT_EQ(nullptr, mus);
            EXPECT_EQ(0u, len);
        }
        tonexlat_free(mus);
    }
}

TEST(PublicConvert, EveryTruncationOfFourByteDeltasIsTheEndOfTheStream) {
    // The music of `song` with every delta in four bytes (0 and 96 padded
    // with 0x80 bytes), so that the last channel events stand within seven
    // bytes of the end. Each cut is given in a heap block of exactly its
    // length, so that the sanitizers see any read past it.
    const bytes track = {0x80, 0x80, 0x80, 0x00, 0xC0, 5,      0x80, 0x80, 0x80, 0x00, 0x90, 60, 100,
                         0x80, 0x80, 0x80, 0x60, 0x80, 60, 0, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00};
    const bytes file = smf(0, 96, {track});
    EXPECT_EQ(songmus, publicconvert(file).mus);
    const messagelist cut = {"parsemidi: unexpected end of stream\n", "some failure in parsemidi\n"};
    for (std::size_t len = 0; len < file.size(); len++) {
        void* exact = std::malloc(len ? len : 1);
        ASSERT_NE(nullptr, exact);
        std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len), static_cast<u8*>(exact));
        converted r;
        void* mus = nullptr;
        std::size_t muslen = 0;
        r.status = tonexlat_convert(exact, len, &mus, &muslen, appendcall, &r.messages);
        std::free(exact);
        EXPECT_EQ(TONEXLAT_NOT_MIDI, r.status) << len << " of " << file.size() << " bytes";
        EXPECT_EQ(cut, r.messages) << len << " of " << file.size() << " bytes";
        EXPECT_EQ(nullptr, mus);
    }
}

TEST(PublicConvert, NullPointersAreInvalidArguments) {
    messagelist said;
    u8 sentinel = 0;
    void* mus = &sentinel;
    std::size_t len = 12345;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_convert(nullptr, 10, &mus, &len, appendcall, &said));
    EXPECT_EQ(nullptr, mus);
    EXPECT_EQ(0u, len);
    mus = &sentinel;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_convert(song.data(), song.size(), &mus, nullptr, appendcall, &said));
    EXPECT_EQ(nullptr, mus);
    len = 12345;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_convert(song.data(), song.size(), nullptr, &len, appendcall, &said));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(messagelist{}, said);

    // No bytes at all is an empty file, not a missing one.
    EXPECT_EQ(TONEXLAT_NOT_MIDI, tonexlat_convert(nullptr, 0, &mus, &len, appendcall, &said));
    EXPECT_EQ(messagelist({"parsemidi: unexpected end of stream\n", "some failure in parsemidi\n"}), said);
    tonexlat_free(nullptr);
}

TEST(PublicInterface, VersionAndStatusTexts) {
    EXPECT_EQ(std::to_string(TONEXLAT_VERSION_MAJOR) + "." + std::to_string(TONEXLAT_VERSION_MINOR) + "." +
                  std::to_string(TONEXLAT_VERSION_PATCH),
              tonexlat_version());
    struct {
        tonexlat_status status;
        const char* text;
    } cases[] = {
        {TONEXLAT_OK, "success"},
        {TONEXLAT_NOT_MIDI, "not a well-formed MIDI file"},
        {TONEXLAT_CANNOT_CONVERT, "the song can't be converted to MUS"},
        {TONEXLAT_OUT_OF_MEMORY, "out of memory"},
        {TONEXLAT_INVALID_ARGUMENT, "invalid argument"},
        {TONEXLAT_NOT_MUS, "not a readable MUS file"},
        {TONEXLAT_NOT_WAD, "not a readable WAD file"},
        {TONEXLAT_NOT_BANK, "not an instrument bank"},
        {TONEXLAT_NOT_AVAILABLE, "not in this build"},
        // The next value not in use; C++ gives this enumeration no values past 15.
        {static_cast<tonexlat_status>(9), "unknown status"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.text, tonexlat_status_text(c.status)) << c.status;
}

TEST(PublicDump, GivesTheCommandsTextOneLineACall) {
    const bytes midi =
        smf(1, 96, {cat({meta(0, 0x03, text("tune")), meta(0, 0x51, {0x07, 0xA1, 0x20}), endoftrack()}),
                    cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), endoftrack()})});
    messagelist lines, said;
    EXPECT_EQ(TONEXLAT_OK, tonexlat_dump(midi.data(), midi.size(), appendline, &lines, appendcall, &said));
    EXPECT_EQ(messagelist({"midi header:\n",
                           "  standard timescale: 96 delta per quarter note\n",
                           "  Type 1 (simultaneous)\n",
                           "  2 tracks\n",
                           "track 0\n",
                           "  numevents: 3\n",
                           "  event 0\n",
                           "    delta 0\n",
                           "    [MT]meta: sequence name: tune\n",
                           "  event 1\n",
                           "    delta 0\n",
                           "    [MT]meta: tempo change: 500000 MPQN\n",
                           "  event 2\n",
                           "    delta 0\n",
                           "    [MT]meta: END OF TRACK\n",
                           "track 1\n",
                           "  numevents: 4\n",
                           "  event 0\n",
                           "    delta 0\n",
                           "    [00]program change: 5\n",
                           "  event 1\n",
                           "    delta 0\n",
                           "    [00]note on: key 60 velo 100\n",
                           "  event 2\n",
                           "    delta 96\n",
                           "    [00]note off: key 60 velo 0\n",
                           "  event 3\n",
                           "    delta 0\n",
                           "    [MT]meta: END OF TRACK\n"}),
              lines);
    EXPECT_EQ(messagelist{}, said);  // the dump shows the tracks unmerged, without the remark
}

TEST(PublicDump, MalformedFilesAndNullPointers) {
    messagelist lines, said;
    EXPECT_EQ(TONEXLAT_NOT_MIDI,
              tonexlat_dump(brokenvarlen.data(), brokenvarlen.size(), appendline, &lines, appendcall, &said));
    EXPECT_EQ(messagelist{}, lines);
    EXPECT_EQ(messagelist({"parsemidi: broken variable length", "some failure in parsemidi\n"}), said);

    said.clear();
    EXPECT_EQ(TONEXLAT_NOT_MIDI, tonexlat_dump(noendoftrack.data(), noendoftrack.size(), appendline, &lines,
                                               nullptr, nullptr));
    EXPECT_EQ(messagelist{}, lines);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_dump(song.data(), song.size(), nullptr, nullptr, appendcall, &said));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_dump(nullptr, 1, appendline, &lines, appendcall, &said));
    EXPECT_EQ(messagelist{}, lines);
    EXPECT_EQ(messagelist{}, said);
}

TEST(PublicCheck, GivesTheResultAsDataAndItsReports) {
    tonexlat_check_result* r = nullptr;
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check(drums.data(), drums.size(), &r));
    EXPECT_EQ(TONEXLAT_CHECK_MIDI, r->file);
    EXPECT_EQ(TONEXLAT_CHECK_OK, r->verdict);
    EXPECT_EQ(TONEXLAT_OK, r->conversion);
    EXPECT_EQ(15u, r->score_bytes);  // the score of drumsmus
    EXPECT_EQ(500000u, r->duration_us);
    EXPECT_EQ(0x8001u, r->mus_channels);
    ASSERT_EQ(2u, r->instrument_count);
    EXPECT_EQ(5, r->instruments[0]);
    EXPECT_EQ(136, r->instruments[1]);
    EXPECT_EQ(0u, r->risk_count);
    ASSERT_EQ(1u, r->harmless_count);
    EXPECT_EQ(TONEXLAT_HARMLESS_META, r->harmless[0].kind);
    EXPECT_EQ(1u, r->harmless[0].count);

    char* text = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check_report(r, "drums.mid", TONEXLAT_CHECK_TEXT, &text, &len));
    const std::string report = "drums.mid: MIDI file, converts\n"
                               "  score 15 of 65535 bytes (0.0%), file " + std::to_string(drums.size()) +
                               " bytes, 0.500 s\n"
                               "  MUS channels 0 15\n"
                               "  instruments 5 136\n"
                               "  dropped, harmless: 1 meta event without sound (names, texts, lyrics, markers, "
                               "signatures, sequencer data)\n";
    EXPECT_EQ(report, std::string(text, len));
    EXPECT_EQ(0, text[len]);
    tonexlat_free(text);
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check_report(r, "drums.mid", TONEXLAT_CHECK_JSON, &text, &len));
    const std::string json(text, len);
    EXPECT_TRUE(json.starts_with("{\"file\":\"drums.mid\",\"kind\":\"midi\",\"verdict\":\"ok\",")) << json;
    EXPECT_EQ(1, std::count(json.begin(), json.end(), '\n'));
    tonexlat_free(text);
    tonexlat_free(r);

    // A song that can't be converted is a result too, with the reason.
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check(brokenvarlen.data(), brokenvarlen.size(), &r));
    EXPECT_EQ(TONEXLAT_CHECK_FAILED, r->verdict);
    EXPECT_EQ(TONEXLAT_NOT_MIDI, r->conversion);
    EXPECT_STREQ("parsemidi: broken variable length; some failure in parsemidi", r->reason);
    EXPECT_EQ(0u, r->instrument_count);
    tonexlat_free(r);
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check(nullptr, 0, &r));
    EXPECT_EQ(TONEXLAT_CHECK_FAILED, r->verdict);
    tonexlat_free(r);

    ASSERT_EQ(TONEXLAT_OK, tonexlat_check_unreadable("gone.mid", "No such file or directory", TONEXLAT_CHECK_TEXT,
                                                     &text, &len));
    EXPECT_EQ("gone.mid: can't be read: No such file or directory\n", std::string(text, len));
    tonexlat_free(text);
}

TEST(PublicCheck, ReportsOfEveryLengthAroundTheTextBlocksSizesComeWhole) {
    // The text grows in blocks of 1 KiB, doubled, with a zero byte after
    // it: reports of one line and of four, 1,023 to 2,048 bytes long, whose
    // bytes past the block the sanitizer build would see.
    const bytes musfile = {'M', 'U', 'S', 0x1A, 7, 0, 18, 0, 1, 0, 0, 0, 1, 0, 0, 0, 25, 0,
                           0x90, 0xBC, 100, 70, 0x00, 60, 0x60};
    tonexlat_check_result* r = nullptr;
    ASSERT_EQ(TONEXLAT_OK, tonexlat_check(musfile.data(), musfile.size(), &r));
    const std::string unreadable = ": can't be read: gone\n";
    const std::string block = ": MUS file, reads\n"
                              "  score 7 of 65535 bytes (0.0%), file 25 bytes, 0.500 s\n"
                              "  MUS channels 0\n"
                              "  instruments 25\n";
    for (std::size_t total : {1023u, 1024u, 1025u, 2048u}) {
        for (const std::string* rest : {&unreadable, &block}) {
            const std::string name(total - rest->size(), 'n');
            char* text = nullptr;
            std::size_t len = 0;
            ASSERT_EQ(TONEXLAT_OK, rest == &block ? tonexlat_check_report(r, name.c_str(), TONEXLAT_CHECK_TEXT, &text, &len)
                                                  : tonexlat_check_unreadable(name.c_str(), "gone", TONEXLAT_CHECK_TEXT,
                                                                              &text, &len))
                << total;
            ASSERT_EQ(total, len);
            EXPECT_EQ(name + *rest, std::string(text, len)) << total;
            EXPECT_EQ(0, text[len]) << total;
            tonexlat_free(text);
        }
    }
    tonexlat_free(r);
}

TEST(PublicCheck, NullPointersAreInvalidArguments) {
    tonexlat_check_result* r = reinterpret_cast<tonexlat_check_result*>(1);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_check(nullptr, 1, &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_check(song.data(), song.size(), nullptr));

    ASSERT_EQ(TONEXLAT_OK, tonexlat_check(song.data(), song.size(), &r));
    char* text;
    std::size_t len;
    const auto invalid = [&](tonexlat_status status) {
        EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, status);
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(0u, len);
        text = reinterpret_cast<char*>(1);
        len = 1;
    };
    text = reinterpret_cast<char*>(1);
    len = 1;
    invalid(tonexlat_check_report(nullptr, "f", TONEXLAT_CHECK_TEXT, &text, &len));
    invalid(tonexlat_check_report(r, nullptr, TONEXLAT_CHECK_TEXT, &text, &len));
    invalid(tonexlat_check_unreadable("f", nullptr, TONEXLAT_CHECK_JSON, &text, &len));
    invalid(tonexlat_check_unreadable(nullptr, "gone", TONEXLAT_CHECK_JSON, &text, &len));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_check_report(r, "f", TONEXLAT_CHECK_TEXT, nullptr, &len));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_check_report(r, "f", TONEXLAT_CHECK_TEXT, &text, nullptr));
    tonexlat_free(r);
}

/* ---- every allocation failing in turn ---- */

namespace {

struct faultcase {
    const char* name;
    bytes midi;
    tonexlat_status convertstatus;  // of a clean conversion
    std::string lastmessage;        // of a clean conversion
};

std::vector<faultcase> faultcases() {
    return {
        {"format 0", drums, TONEXLAT_OK, "unneeded meta event stripped\n"},
        {"40 tracks", fortytracks(), TONEXLAT_OK, "Unexpected program change on percussion channel\n"},
        {"100 KB payloads", bigpayloads(), TONEXLAT_OK, "unneeded meta event stripped\n"},
        {"score too big", overlongscore(), TONEXLAT_CANNOT_CONVERT, "writebytes: mus track too big!\n"},
        {"delay too long", delaytoolong, TONEXLAT_CANNOT_CONVERT, "convert_midi: delay too long\n"},
        {"last track cut short", truncatedlast(), TONEXLAT_NOT_MIDI, "some failure in parsemidi\n"},
        {"no end of track", noendoftrack, TONEXLAT_NOT_MIDI, "some failure in parsemidi\n"},
        {"track overrun", overrun(), TONEXLAT_NOT_MIDI, "some failure in parsemidi\n"},
    };
}

struct outcome {
    tonexlat_status status;
    messagelist messages;
    std::string dumped;
    bytes mus;
    bool musnull;  // a dump has none
    std::size_t muslen;
    u64 allocations;
    bool outofmemory;
};

outcome convertfailing(const bytes& midi, u64 failing) {
    outcome o{};
    callctx_t cx = callctx_make(appendcall, &o.messages);
    cx.failing_allocation = failing;
    u8 sentinel = 0;
    u8* mus = &sentinel;
    o.muslen = 12345;
    o.status = convert_file(&cx, midi.data(), midi.size(), nullptr, &mus, &o.muslen);
    o.musnull = mus == nullptr;
    if (mus) o.mus.assign(mus, mus + o.muslen);
    std::free(mus);
    o.allocations = cx.allocations;
    o.outofmemory = cx.outofmemory;
    return o;
}

outcome dumpfailing(const bytes& midi, u64 failing) {
    outcome o{};
    callctx_t cx = callctx_make(appendcall, &o.messages);
    cx.failing_allocation = failing;
    o.status = dump_file(&cx, midi.data(), midi.size(), appendtext, &o.dumped);
    o.musnull = true;
    o.allocations = cx.allocations;
    o.outofmemory = cx.outofmemory;
    return o;
}

bool startswith(const messagelist& whole, const messagelist& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

const std::regex outofmemory_line("([a-z]+\\.cpp:[0-9]+): failed on (malloc|calloc|realloc) of [0-9]+ bytes\n");

// What is wrong with a run whose allocation failed, measured against the
// clean run: "" when it said what the clean run said up to that point and
// then exactly the one out-of-memory line. Adds the line's FILE:LINE to sites.
std::string wrongfailure(const outcome& clean, const outcome& failed, std::set<std::string>* sites) {
    if (failed.status != TONEXLAT_OUT_OF_MEMORY) return std::string("status ") + tonexlat_status_text(failed.status);
    if (!failed.outofmemory) return "not marked out of memory";
    if (failed.messages.empty()) return "no message";
    std::smatch site;
    if (!std::regex_match(failed.messages.back(), site, outofmemory_line))
        return "last message: " + failed.messages.back();
    sites->insert(site[1]);
    const messagelist before(failed.messages.begin(), failed.messages.end() - 1);
    if (!startswith(clean.messages, before)) return "messages before the failure differ from a clean run's";
    if (!clean.dumped.starts_with(failed.dumped)) return "dump lines differ from a clean run's";
    if (!failed.musnull || failed.muslen != 0 || !failed.mus.empty()) return "a MUS block was returned";
    return "";
}

std::string describe(const outcome& o) {
    std::string s = tonexlat_status_text(o.status);
    for (const std::string& m : o.messages) s += " | " + m;
    return s + " | " + std::to_string(o.mus.size()) + " MUS bytes, " + std::to_string(o.dumped.size()) +
           " bytes of dump";
}

bool same(const outcome& a, const outcome& b) {
    return a.status == b.status && a.messages == b.messages && a.dumped == b.dumped && a.mus == b.mus;
}

// Makes the 1st, 2nd, ... allocation of the clean run fail in turn: each
// must fail cleanly, and a run after it must give the clean result again;
// one past the last fails nothing.
void failineachallocation(const faultcase& c, const outcome& clean, outcome (*run)(const bytes&, u64),
                          std::set<std::string>* sites) {
    for (u64 n = 1; n <= clean.allocations + 1; n++) {
        const outcome failed = run(c.midi, n);
        if (n > clean.allocations) {
            EXPECT_TRUE(same(clean, failed)) << c.name << ", allocation " << n << ": " << describe(failed);
            return;
        }
        const std::string problem = wrongfailure(clean, failed, sites);
        EXPECT_EQ("", problem) << c.name << ", allocation " << n << " of " << clean.allocations << ": "
                               << describe(failed);
        const outcome again = run(c.midi, 0);
        EXPECT_TRUE(same(clean, again)) << c.name << ", after allocation " << n << ": " << describe(again);
        if (!problem.empty() || !same(clean, again)) return;
    }
}

// The FILE:LINE of every allocation that was made to fail, for the test's record.
void recordsites(const std::set<std::string>& sites) {
    std::string list;
    for (const std::string& s : sites) list += (list.empty() ? "" : " ") + s;
    testing::Test::RecordProperty("allocation_sites", list);
}

}  // namespace

TEST(FailedAllocations, EveryAllocationOfAConversionFailsCleanly) {
    std::set<std::string> sites;
    for (const faultcase& c : faultcases()) {
        const outcome clean = convertfailing(c.midi, 0);
        ASSERT_EQ(c.convertstatus, clean.status) << c.name << ": " << describe(clean);
        ASSERT_FALSE(clean.messages.empty()) << c.name;
        EXPECT_EQ(c.lastmessage, clean.messages.back()) << c.name;
        if (c.convertstatus == TONEXLAT_OK) {
            EXPECT_EQ("", muscheck(clean.mus.data(), clean.mus.size())) << c.name;
        } else {
            EXPECT_TRUE(clean.musnull && clean.muslen == 0) << c.name;
        }
        if (c.midi == drums) {
            EXPECT_EQ(drumsmus, clean.mus);
        }
        ASSERT_GT(clean.allocations, 0u) << c.name;

        // Every allocation of the clean run comes before its own failure is
        // found, so each of them failing gives out of memory; one past the
        // last fails none and gives the clean result.
        failineachallocation(c, clean, convertfailing, &sites);
    }
    recordsites(sites);
}

TEST(FailedAllocations, EveryAllocationOfADumpFailsCleanly) {
    std::set<std::string> sites;
    for (const faultcase& c : faultcases()) {
        const outcome clean = dumpfailing(c.midi, 0);
        const tonexlat_status expected = c.convertstatus == TONEXLAT_NOT_MIDI ? TONEXLAT_NOT_MIDI : TONEXLAT_OK;
        ASSERT_EQ(expected, clean.status) << c.name << ": " << describe(clean);
        EXPECT_EQ(expected == TONEXLAT_OK, !clean.dumped.empty()) << c.name;
        failineachallocation(c, clean, dumpfailing, &sites);
    }
    recordsites(sites);
}

/* ---- many threads at once ---- */

TEST(Threads, ConcurrentConversionsGiveTheSingleThreadedResults) {
    const std::vector<bytes> inputs = {song,         drums, twotracks, fortytracks(), brokenvarlen,
                                       delaytoolong, smf(2, 96, {endoftrack()})};
    std::vector<converted> expected;
    for (const bytes& midi : inputs) expected.push_back(publicconvert(midi));
    EXPECT_EQ(songmus, expected[2].mus);
    EXPECT_EQ(3u, expected[2].messages.size());

    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++) {
        running.emplace_back([&, t] {
            for (int round = 0; round < rounds; round++) {
                for (std::size_t k = 0; k < inputs.size(); k++) {
                    // Each thread starts at another input, so different
                    // conversions overlap.
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % inputs.size();
                    const converted r = publicconvert(inputs[i]);
                    if (r.status != expected[i].status || r.messages != expected[i].messages ||
                        r.mus != expected[i].mus)
                        mismatches[t]++;
                }
            }
        });
    }
    for (std::thread& t : running) t.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}
