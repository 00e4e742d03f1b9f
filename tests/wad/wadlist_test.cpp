// An archive's listing through the library calls: every lump's kind, where
// its song lies, whether it converts and its score's size; the readable
// report and the JSON line to the letter, names escaped; an archive
// without music; a lump found by name.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wadbytes.h"

namespace {

using namespace wadsongs;

// Every kind of lump, music that converts and music that does not, in
// both formats, an RMID file, and a name that is no text.
struct fixture {
    bytes wad;
    fixture() {
        const bytes big = toobig(), wrapped = rmid(song), other = {'x', 'y'};
        std::vector<wadentry> dir = {{0, 0, "S_START"}};
        bytes data;
        for (const auto& [lump, name] : std::vector<std::pair<const bytes*, const char*>>{
                 {&song, "D_E1M1"}, {&big, "D_BIG"}, {&brokenvarlen, "D_BAD"}, {&songmus, "D_MUS"},
                 {&badmus, "D_BADMUS"}, {&wrapped, "D_RMID"}, {&other, "N\x1b]\xff\""}}) {
            dir.push_back({static_cast<u32>(12 + data.size()), static_cast<u32>(lump->size()), name});
            data.insert(data.end(), lump->begin(), lump->end());
        }
        dir.push_back({0, 0, "D_E1M2"});
        wad = wadfile("PWAD", data, dir);
    }
};

struct listed {
    tonexlat_status status;
    tonexlat_wad_listing* listing;
    std::string said;
};

void collect(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    static_cast<std::string*>(opaque)->append(text, len);
}

listed list(const bytes& wad) {
    listed l{};
    l.status = tonexlat_wad_list(wad.data(), wad.size(), &l.listing, collect, &l.said);
    return l;
}

std::string report(const tonexlat_wad_listing* listing, const char* name, tonexlat_check_format format) {
    char* text = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(TONEXLAT_OK, tonexlat_wad_list_report(listing, name, format, &text, &len));
    std::string s(text ? text : "", len);
    EXPECT_EQ(0, text ? text[len] : 0) << "a zero byte follows the text";
    tonexlat_free(text);
    return s;
}

}  // namespace

TEST(WadList, EveryLumpWithItsKindAndEachMusicLumpWithItsConversion) {
    const fixture f;
    const listed l = list(f.wad);
    ASSERT_EQ(TONEXLAT_OK, l.status);
    EXPECT_EQ("", l.said) << "a listing holds its findings and says nothing";
    const tonexlat_wad_listing* w = l.listing;
    EXPECT_STREQ("PWAD", w->identification);
    EXPECT_EQ(f.wad.size(), w->file_bytes);
    EXPECT_EQ(2u, w->mus_count);
    EXPECT_EQ(4u, w->midi_count);
    const struct {
        const char* name;
        tonexlat_wad_kind kind;
        unsigned long offset, size, song_offset, song_size;
        int converts;
        unsigned long score;
        int too_big;
        const char* reason;
    } want[] = {
        {"S_START", TONEXLAT_WAD_MARKER, 0, 0, 0, 0, 0, 0, 0, ""},
        {"D_E1M1", TONEXLAT_WAD_MIDI, 12, 37, 12, 37, 1, 10, 0, ""},
        {"D_BIG", TONEXLAT_WAD_MIDI, 49, 80029, 49, 80029, 0, 80005, 1, "writebytes: mus track too big!"},
        {"D_BAD", TONEXLAT_WAD_MIDI, 80078, 33, 80078, 33, 0, 0, 0,
         "parsemidi: broken variable length; some failure in parsemidi"},
        {"D_MUS", TONEXLAT_WAD_MUS, 80111, 28, 80111, 28, 1, 10, 0, ""},
        {"D_BADMUS", TONEXLAT_WAD_MUS, 80139, 20, 80139, 20, 0, 0, 0, "musread: event type 5 at offset 18"},
        // The song after the RIFF header (12 bytes), the INFO chunk (8 and
        // 3, padded to 4) and the data chunk's header (8).
        {"D_RMID", TONEXLAT_WAD_MIDI, 80159, 69, 80191, 37, 1, 10, 0, ""},
        {"N\x1b]\xff\"", TONEXLAT_WAD_OTHER, 80228, 2, 80228, 2, 0, 0, 0, ""},
        {"D_E1M2", TONEXLAT_WAD_MARKER, 0, 0, 0, 0, 0, 0, 0, ""},
    };
    ASSERT_EQ(std::size(want), w->lump_count);
    for (std::size_t i = 0; i < w->lump_count; i++) {
        const tonexlat_wad_lump& got = w->lumps[i];
        EXPECT_EQ(i, got.index);
        EXPECT_STREQ(want[i].name, got.name) << i;
        EXPECT_EQ(want[i].kind, got.kind) << i;
        EXPECT_EQ(want[i].offset, got.offset) << i;
        EXPECT_EQ(want[i].size, got.size) << i;
        EXPECT_EQ(want[i].song_offset, got.song_offset) << i;
        EXPECT_EQ(want[i].song_size, got.song_size) << i;
        EXPECT_EQ(want[i].converts, got.converts) << i;
        EXPECT_EQ(want[i].score, got.score_bytes) << i;
        EXPECT_EQ(want[i].too_big, got.too_big) << i;
        EXPECT_STREQ(want[i].reason, got.reason) << i;
    }

    EXPECT_EQ("x\\u000a.wad: PWAD, 9 lumps, 6 music (4 MIDI, 2 MUS)\n"
              " index  name      kind          size  music\n"
              "     0  S_START   marker           0\n"
              "     1  D_E1M1    midi            37  converts, score 10 of 65535 bytes (0.0%)\n"
              "     2  D_BIG     midi         80029  can't be converted: writebytes: mus track too big!; the whole "
              "score needs 80005 bytes, 14470 more than 65535\n"
              "     3  D_BAD     midi            33  can't be converted: parsemidi: broken variable length; some "
              "failure in parsemidi\n"
              "     4  D_MUS     mus             28  converts, score 10 of 65535 bytes (0.0%)\n"
              "     5  D_BADMUS  mus             20  can't be converted: musread: event type 5 at offset 18\n"
              "     6  D_RMID    midi            69  converts, score 10 of 65535 bytes (0.0%)\n"
              "     7  N\\u001b]\\xff\"  other            2\n"
              "     8  D_E1M2    marker           0\n",
              report(w, "x\n.wad", TONEXLAT_CHECK_TEXT));
    EXPECT_EQ("{\"file\":\"x\\\"\\\\.wad\",\"identification\":\"PWAD\",\"file_bytes\":80374,\"lump_count\":9,"
              "\"mus_count\":2,\"midi_count\":4,\"score_limit\":65535,\"lumps\":["
              "{\"index\":0,\"name\":\"S_START\",\"offset\":0,\"size\":0,\"kind\":\"marker\",\"converts\":null,"
              "\"score_bytes\":null,\"too_big\":null,\"reason\":null},"
              "{\"index\":1,\"name\":\"D_E1M1\",\"offset\":12,\"size\":37,\"kind\":\"midi\",\"converts\":true,"
              "\"score_bytes\":10,\"too_big\":false,\"reason\":null},"
              "{\"index\":2,\"name\":\"D_BIG\",\"offset\":49,\"size\":80029,\"kind\":\"midi\",\"converts\":false,"
              "\"score_bytes\":80005,\"too_big\":true,\"reason\":\"writebytes: mus track too big!\"},"
              "{\"index\":3,\"name\":\"D_BAD\",\"offset\":80078,\"size\":33,\"kind\":\"midi\",\"converts\":false,"
              "\"score_bytes\":null,\"too_big\":false,\"reason\":\"parsemidi: broken variable length; some failure "
              "in parsemidi\"},"
              "{\"index\":4,\"name\":\"D_MUS\",\"offset\":80111,\"size\":28,\"kind\":\"mus\",\"converts\":true,"
              "\"score_bytes\":10,\"too_big\":false,\"reason\":null},"
              "{\"index\":5,\"name\":\"D_BADMUS\",\"offset\":80139,\"size\":20,\"kind\":\"mus\",\"converts\":false,"
              "\"score_bytes\":null,\"too_big\":false,\"reason\":\"musread: event type 5 at offset 18\"},"
              "{\"index\":6,\"name\":\"D_RMID\",\"offset\":80159,\"size\":69,\"kind\":\"midi\",\"converts\":true,"
              "\"score_bytes\":10,\"too_big\":false,\"reason\":null},"
              "{\"index\":7,\"name\":\"N\\u001b]\\ufffd\\\"\",\"offset\":80228,\"size\":2,\"kind\":\"other\","
              "\"converts\":null,\"score_bytes\":null,\"too_big\":null,\"reason\":null},"
              "{\"index\":8,\"name\":\"D_E1M2\",\"offset\":0,\"size\":0,\"kind\":\"marker\",\"converts\":null,"
              "\"score_bytes\":null,\"too_big\":null,\"reason\":null}]}\n",
              report(w, "x\"\\.wad", TONEXLAT_CHECK_JSON));
    tonexlat_free(l.listing);
}

TEST(WadList, AnArchiveWithoutMusicSaysSo) {
    const bytes wad = wadfile("IWAD", {'a', 'b'}, {{12, 2, "PLAYPAL"}});
    const listed l = list(wad);
    ASSERT_EQ(TONEXLAT_OK, l.status);
    EXPECT_EQ("e.wad: IWAD, 1 lump, no music\n"
              " index  name      kind          size  music\n"
              "     0  PLAYPAL   other            2\n",
              report(l.listing, "e.wad", TONEXLAT_CHECK_TEXT));
    tonexlat_free(l.listing);

    const listed empty = list(wadfile("PWAD", {}, {}));
    ASSERT_EQ(TONEXLAT_OK, empty.status);
    EXPECT_EQ("{\"file\":\"n.wad\",\"identification\":\"PWAD\",\"file_bytes\":12,\"lump_count\":0,\"mus_count\":0,"
              "\"midi_count\":0,\"score_limit\":65535,\"lumps\":[]}\n",
              report(empty.listing, "n.wad", TONEXLAT_CHECK_JSON));
    tonexlat_free(empty.listing);
}

TEST(WadList, ADamagedArchiveAndWrongArguments) {
    bytes wad = wadfile("PWAD", {}, {{0, 0, "A"}});
    wad[4] = 3;
    const listed l = list(wad);
    EXPECT_EQ(TONEXLAT_NOT_WAD, l.status);
    EXPECT_EQ(nullptr, l.listing);
    EXPECT_EQ("wad: a lump count of 3 needs a directory of 48 bytes, more than the file of 28 bytes holds\n", l.said);

    tonexlat_wad_listing sentinel{};
    tonexlat_wad_listing* listing = &sentinel;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_wad_list(nullptr, 1, &listing, nullptr, nullptr));
    EXPECT_EQ(nullptr, listing);
    const listed fine = list(wadfile("PWAD", {}, {}));
    char* text = reinterpret_cast<char*>(wad.data());
    std::size_t len = 1;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_wad_list_report(fine.listing, "x", static_cast<tonexlat_check_format>(2), &text, &len));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_wad_list_report(fine.listing, nullptr, TONEXLAT_CHECK_TEXT, &text, &len));
    tonexlat_free(fine.listing);
}

TEST(WadFind, TheLastLumpOfANameWithoutCaseAndWhereItsSongLies) {
    const bytes wrapped = rmid(song);
    const bytes wad = wadfile("PWAD", cat({song, wrapped}),
                              {{12, static_cast<u32>(song.size()), "D_E1M1"},
                               {static_cast<u32>(12 + song.size()), static_cast<u32>(wrapped.size()), "d_e1m1"},
                               {0, 0, "S_END"}});
    const struct {
        const char* name;
        long index;
        std::size_t offset, size;
    } cases[] = {
        {"D_E1M1", 1, 12 + song.size() + 32, song.size()},
        {"s_end", 2, 0, 0},
        {"D_E1M", -1, 0, 0},
        {"D_E1M1XYZ", -1, 0, 0},
    };
    for (const auto& c : cases) {
        long index = 99;
        std::size_t offset = 99, size = 99;
        EXPECT_EQ(TONEXLAT_OK, tonexlat_wad_find(wad.data(), wad.size(), c.name, &index, &offset, &size, nullptr, nullptr));
        EXPECT_EQ(c.index, index) << c.name;
        EXPECT_EQ(c.offset, offset) << c.name;
        EXPECT_EQ(c.size, size) << c.name;
    }
    std::string said;
    long index = 99;
    std::size_t offset = 99, size = 99;
    EXPECT_EQ(TONEXLAT_NOT_WAD, tonexlat_wad_find(song.data(), song.size(), "D_E1M1", &index, &offset, &size, collect, &said));
    EXPECT_EQ(-1, index);
    EXPECT_EQ("wad: not a WAD file (no IWAD or PWAD header)\n", said);
}
