// An archive's music converted through the library call: every byte of the
// new archive against an archive laid out by hand, lumps that do not
// convert with and without keep-going, an archive without music, shared
// data, 10,000 lumps, the 2 GiB limit and every allocation made to fail.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/callctx.h"
#include "midibytes.h"
#include "wad/wadconvert.h"
#include "wad/wadextract.h"
#include "wad/wadlist.h"
#include "wadbytes.h"

namespace {

using namespace wadsongs;

const bytes palette = {'a', 'b', 'c', 'd', 'e'};
const bytes genmidi = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};

struct converted {
    tonexlat_status status;
    bytes archive;
    bool outnull;
    std::string said;    // every message
    std::string reason;  // what came as the reason
};

void collect(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    auto* c = static_cast<converted*>(opaque);
    c->said.append(text, len);
    if (kind == TONEXLAT_REASON) c->reason.append(text, len);
}

converted convert(const bytes& wad, tonexlat_wad_target target, int keepgoing = 0) {
    converted c{};
    void* out = &c;
    std::size_t len = 1;
    c.status = tonexlat_wad_convert(wad.data(), wad.size(), target, keepgoing, &out, &len, collect, &c);
    c.outnull = out == nullptr;
    if (out) c.archive.assign(static_cast<u8*>(out), static_cast<u8*>(out) + len);
    tonexlat_free(out);
    return c;
}

// Markers (one named like music), a MIDI lump and an RMID one, a MUS lump
// under the MIDI lump's name, an entry that shares the MIDI lump's bytes,
// and a marker whose offset means nothing.
struct fixture {
    bytes wad;
    fixture() {
        const bytes wrapped = rmid(song);
        const u32 a = 12, b = a + static_cast<u32>(song.size()), c = b + 5, d = c + static_cast<u32>(songmus.size()),
                  e = d + 8;
        wad = wadfile("PWAD", cat({song, palette, songmus, genmidi, wrapped}),
                      {{0, 0, "S_START"},
                       {a, static_cast<u32>(song.size()), "D_E1M1"},
                       {b, 5, "PLAYPAL"},
                       {0, 0, "D_E1M2"},
                       {c, static_cast<u32>(songmus.size()), "d_e1m1"},
                       {a, static_cast<u32>(song.size()), "D_SHARE"},
                       {0x7FFFFFF0, 0, "S_END"},
                       {d, 8, "GENMIDI"},
                       {e, static_cast<u32>(wrapped.size()), "D_RMID"}});
    }
};

// The names of the fixture's directory, in order, with the lumps' new
// places: the data in directory order from byte 12, shared data once, each
// marker where the next lump's data would start.
std::vector<wadentry> layout(const std::vector<std::pair<const char*, const bytes*>>& lumps,
                             const std::vector<int>& sharedwith) {
    std::vector<wadentry> dir;
    u32 at = 12;
    for (std::size_t i = 0; i < lumps.size(); i++) {
        if (!lumps[i].second) {
            dir.push_back({at, 0, lumps[i].first});
        } else if (sharedwith[i] >= 0) {
            dir.push_back({dir[static_cast<std::size_t>(sharedwith[i])].offset, dir[static_cast<std::size_t>(sharedwith[i])].size,
                           lumps[i].first});
        } else {
            dir.push_back({at, static_cast<u32>(lumps[i].second->size()), lumps[i].first});
            at += static_cast<u32>(lumps[i].second->size());
        }
    }
    return dir;
}

}  // namespace

TEST(WadConvert, EveryMidiLumpBecomesMusAndEveryOtherByteStays) {
    const fixture f;
    const converted c = convert(f.wad, TONEXLAT_WAD_TO_MUS);
    ASSERT_EQ(TONEXLAT_OK, c.status) << c.said;
    EXPECT_EQ("", c.said);
    // By hand: 12 bytes of header, D_E1M1 at 12 (28 bytes of MUS), PLAYPAL
    // at 40, D_E1M2 a marker at 45, d_e1m1 at 45, D_SHARE on D_E1M1's
    // bytes, S_END at 73, GENMIDI at 73, D_RMID at 81, the directory at 109.
    const bytes want = wadfile("PWAD", cat({songmus, palette, songmus, genmidi, songmus}),
                               {{12, 0, "S_START"},
                                {12, 28, "D_E1M1"},
                                {40, 5, "PLAYPAL"},
                                {45, 0, "D_E1M2"},
                                {45, 28, "d_e1m1"},
                                {12, 28, "D_SHARE"},
                                {73, 0, "S_END"},
                                {73, 8, "GENMIDI"},
                                {81, 28, "D_RMID"}});
    EXPECT_EQ(want, c.archive);
}

TEST(WadConvert, EveryMusLumpBecomesMidi) {
    const fixture f;
    const converted c = convert(f.wad, TONEXLAT_WAD_TO_MIDI);
    ASSERT_EQ(TONEXLAT_OK, c.status) << c.said;
    EXPECT_EQ("", c.said);
    const bytes wrapped = rmid(song);
    const std::vector<int> shared = {-1, -1, -1, -1, -1, 1, -1, -1, -1};
    EXPECT_EQ(wadfile("PWAD", cat({song, palette, songmid, genmidi, wrapped}),
                      layout({{"S_START", nullptr},
                              {"D_E1M1", &song},
                              {"PLAYPAL", &palette},
                              {"D_E1M2", nullptr},
                              {"d_e1m1", &songmid},
                              {"D_SHARE", &song},
                              {"S_END", nullptr},
                              {"GENMIDI", &genmidi},
                              {"D_RMID", &wrapped}},
                             shared)),
              c.archive);
}

TEST(WadConvert, ALumpThatDoesNotConvertFailsTheCallOrIsLeftAsItWas) {
    const bytes big = toobig();
    const bytes wad = wadfile("IWAD", cat({big, brokenvarlen, song}),
                              {{12, static_cast<u32>(big.size()), "D_BIG"},
                               {static_cast<u32>(12 + big.size()), static_cast<u32>(brokenvarlen.size()), "D_\x1b[2J"},
                               {static_cast<u32>(12 + big.size() + brokenvarlen.size()), static_cast<u32>(song.size()),
                                ""}});
    // The parser's message that has no line end keeps one name on its line.
    const std::string remarks =
        "D_BIG: writebytes: mus track too big!\n"
        "D_\\u001b[2J: parsemidi: broken variable lengthsome failure in parsemidi\n";
    const converted failed = convert(wad, TONEXLAT_WAD_TO_MUS);
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, failed.status);
    EXPECT_TRUE(failed.outnull);
    EXPECT_EQ(remarks + "wad: 2 of 3 MIDI lumps do not convert\n", failed.said);
    EXPECT_EQ("wad: 2 of 3 MIDI lumps do not convert\n", failed.reason);

    const converted kept = convert(wad, TONEXLAT_WAD_TO_MUS, 1);
    ASSERT_EQ(TONEXLAT_OK, kept.status);
    EXPECT_EQ("D_BIG: writebytes: mus track too big!\n"
              "D_BIG: left as it was\n"
              "D_\\u001b[2J: parsemidi: broken variable lengthsome failure in parsemidi\n"
              "D_\\u001b[2J: left as it was\n",
              kept.said);
    EXPECT_EQ("", kept.reason);
    const u32 brokenat = static_cast<u32>(12 + big.size());
    EXPECT_EQ(wadfile("IWAD", cat({big, brokenvarlen, songmus}),
                      {{12, static_cast<u32>(big.size()), "D_BIG"},
                       {brokenat, static_cast<u32>(brokenvarlen.size()), "D_\x1b[2J"},
                       {static_cast<u32>(brokenat + brokenvarlen.size()), 28, ""}}),
              kept.archive);

    // A lump with an empty name is named by its index.
    const bytes nameless = wadfile("PWAD", brokenvarlen, {{12, static_cast<u32>(brokenvarlen.size()), ""}});
    EXPECT_EQ("lump 0: parsemidi: broken variable lengthsome failure in parsemidi\n"
              "wad: 1 of 1 MIDI lumps does not convert\n",
              convert(nameless, TONEXLAT_WAD_TO_MUS).said);
    // A MUS lump that no player reads, and an RMID file without its song.
    EXPECT_EQ("D_MUS: musread: event type 5 at offset 18\nwad: 1 of 1 MUS lumps does not convert\n",
              convert(wadfile("PWAD", badmus, {{12, 20, "D_MUS"}}), TONEXLAT_WAD_TO_MIDI).said);
    const bytes hollow = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'};
    EXPECT_EQ("D_RMID: wad: no data chunk in the RIFF RMID file\nwad: 1 of 1 MIDI lumps does not convert\n",
              convert(wadfile("PWAD", hollow, {{12, 12, "D_RMID"}}), TONEXLAT_WAD_TO_MUS).said);
}

TEST(WadConvert, AnArchiveWithoutMusicIsCopied) {
    // Laid out as the conversion lays an archive out, each marker where
    // the next lump's data would start.
    const bytes wad = wadfile("IWAD", cat({palette, genmidi}), {{12, 0, "F_START"}, {12, 5, "PLAYPAL"}, {17, 8, "GENMIDI"},
                                                               {25, 0, "F_END"}});
    // MUS lumps are no music to convert to MUS.
    const bytes withmus = wadfile("PWAD", songmus, {{12, 28, "D_E1M1"}});
    const struct {
        const bytes* wad;
        tonexlat_wad_target target;
        const char* said;
    } cases[] = {
        {&wad, TONEXLAT_WAD_TO_MUS, "wad: no MIDI lumps, nothing converted\n"},
        {&wad, TONEXLAT_WAD_TO_MIDI, "wad: no MUS lumps, nothing converted\n"},
        {&withmus, TONEXLAT_WAD_TO_MUS, "wad: no MIDI lumps, nothing converted\n"},
    };
    for (const auto& c : cases) {
        const converted got = convert(*c.wad, c.target);
        EXPECT_EQ(TONEXLAT_OK, got.status);
        EXPECT_EQ(c.said, got.said);
        EXPECT_EQ("", got.reason);
        EXPECT_EQ(*c.wad, got.archive);
    }
}

TEST(WadConvert, ADamagedArchiveOrAWrongArgumentGivesNothing) {
    bytes wad = wadfile("PWAD", song, {{12, static_cast<u32>(song.size()), "D_E1M1"}});
    wad[12 + song.size() + 4] = 0xFF;  // D_E1M1's size
    const converted c = convert(wad, TONEXLAT_WAD_TO_MUS);
    EXPECT_EQ(TONEXLAT_NOT_WAD, c.status);
    EXPECT_TRUE(c.outnull);
    EXPECT_EQ("wad: lump 0 (D_E1M1) runs past the end of the file: offset 12, size 255, file 65 bytes\n", c.reason);
    EXPECT_EQ(c.reason, c.said);

    void* out = &wad;
    std::size_t len = 1;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_wad_convert(nullptr, 1, TONEXLAT_WAD_TO_MUS, 0, &out, &len, nullptr, nullptr));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_wad_convert(wad.data(), wad.size(), TONEXLAT_WAD_AS_THEY_ARE, 0, &out, &len, nullptr, nullptr));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT,
              tonexlat_wad_convert(wad.data(), wad.size(), TONEXLAT_WAD_TO_MUS, 0, nullptr, &len, nullptr, nullptr));
}

TEST(WadConvert, TenThousandLumpsInAnyOrderKeepTheirNamesAndBytes) {
    // Lumps whose data lies in the reverse of the directory's order, every
    // third a marker, every tenth sharing the bytes of the one before, and
    // a MIDI lump every hundred.
    constexpr u32 count = 10000;
    bytes data;
    std::vector<wadentry> dir(count);
    for (u32 i = count; i-- > 0;) {
        // Built by appending: GCC 12 at -O3 warns of an overlap in "L" + string.
        std::string name(1, 'L');
        name += std::to_string(i);
        if (i % 3 == 1) {
            dir[i] = {0, 0, name};
        } else if (i % 10 == 5 && dir[i + 1].size != 0) {
            dir[i] = {dir[i + 1].offset, dir[i + 1].size, name};
        } else {
            const bytes lump = i % 100 == 0 ? song : bytes(i % 7 + 1, static_cast<u8>(i));
            dir[i] = {static_cast<u32>(12 + data.size()), static_cast<u32>(lump.size()), name};
            data.insert(data.end(), lump.begin(), lump.end());
        }
    }
    const bytes wad = wadfile("PWAD", data, dir);
    const converted c = convert(wad, TONEXLAT_WAD_TO_MUS);
    ASSERT_EQ(TONEXLAT_OK, c.status) << c.said;
    const wadread in = readwad(wad), out = readwad(c.archive);
    ASSERT_EQ(count, out.lumps.size());
    EXPECT_EQ("PWAD", out.id);
    for (u32 i = 0; i < count; i++) {
        const wadlumpread &a = in.lumps[i], &b = out.lumps[i];
        ASSERT_EQ(a.rawname, b.rawname) << i;
        ASSERT_EQ(a.data == song ? songmus : a.data, b.data) << i;
        if (dir[i].size != 0 && i % 10 == 5 && dir[i].offset == dir[i + 1].offset) {
            ASSERT_EQ(out.lumps[i + 1].offset, b.offset) << i << " shares its bytes in the output too";
        }
    }
}

TEST(WadConvert, AnArchivePastTwoGibibytesIsRefusedBeforeItIsMade) {
    // 2,100 entries on overlapping megabytes of one megabyte of data: each
    // its own copy would make 2.2 GB.
    constexpr u32 entries = 2100, size = (1u << 20) - entries;
    std::vector<wadentry> dir;
    for (u32 i = 0; i < entries; i++) dir.push_back({12 + i, size, "L"});
    const converted c = convert(wadfile("PWAD", bytes(1u << 20), dir), TONEXLAT_WAD_TO_MUS);
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, c.status);
    EXPECT_TRUE(c.outnull);
    const unsigned long long directory = 12ull + 1ull * entries * size;
    EXPECT_EQ("wad: the new archive's directory would start at byte " + std::to_string(directory) +
                  ", past the 2147483647 that a WAD file can address\n",
              c.reason);
}

namespace {

// What a call said and returned when its allocation number `failing` failed.
struct faulted {
    tonexlat_status status;
    std::vector<std::string> messages;
    bool nothing;  // no block returned
    u64 allocations;
};

void appendeach(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    static_cast<std::vector<std::string>*>(opaque)->emplace_back(text, len);
}

enum call_t { converting, listing, extracting };

faulted runfailing(const bytes& wad, call_t call, u64 failing) {
    faulted f{};
    callctx_t cx = callctx_make(appendeach, &f.messages);
    cx.failing_allocation = failing;
    if (call == converting) {
        u8* out;
        std::size_t len;
        f.status = wad_convert(&cx, wad.data(), wad.size(), TONEXLAT_WAD_TO_MUS, true, &out, &len);
        f.nothing = out == nullptr;
        std::free(out);
    } else if (call == listing) {
        tonexlat_wad_listing* list;
        f.status = wad_list(&cx, wad.data(), wad.size(), &list);
        f.nothing = list == nullptr;
        std::free(list);
    } else {
        tonexlat_wad_files* files;
        f.status = wad_extract(&cx, wad.data(), wad.size(), TONEXLAT_WAD_TO_MIDI, true, &files);
        f.nothing = files == nullptr;
        std::free(files);
    }
    f.allocations = cx.allocations;
    return f;
}

}  // namespace

TEST(WadConvert, EveryAllocationOfAConversionAListingAndAnExtractionFailsCleanly) {
    const fixture f;
    // Lumps that convert, fail, and share bytes, in both formats.
    const u32 b = static_cast<u32>(12 + song.size()), c = b + static_cast<u32>(brokenvarlen.size());
    const bytes failing = wadfile("PWAD", cat({song, brokenvarlen, badmus, songmus}),
                                  {{0, 0, "S_START"},
                                   {12, static_cast<u32>(song.size()), "D_A"},
                                   {b, static_cast<u32>(brokenvarlen.size()), "D_B"},
                                   {c, 20, "D_C"},
                                   {c + 20, 28, "D_D"},
                                   {12, static_cast<u32>(song.size()), "D_E"}});
    const std::regex outofmemory(
        "([^:\n]+: )?[a-z]+\\.cpp:[0-9]+: failed on (malloc|calloc|realloc) of [0-9]+ bytes\n|wad: out of memory\n");
    for (const bytes* archive : {&f.wad, &failing}) {
        for (call_t call : {converting, listing, extracting}) {
            const faulted clean = runfailing(*archive, call, 0);
            ASSERT_EQ(TONEXLAT_OK, clean.status) << call;
            ASSERT_GT(clean.allocations, 2u) << call;
            for (u64 n = 1; n <= clean.allocations; n++) {
                const faulted failed = runfailing(*archive, call, n);
                ASSERT_EQ(TONEXLAT_OUT_OF_MEMORY, failed.status) << "call " << call << ", allocation " << n;
                EXPECT_TRUE(failed.nothing) << "call " << call << ", allocation " << n;
                ASSERT_FALSE(failed.messages.empty()) << "call " << call << ", allocation " << n;
                EXPECT_TRUE(std::regex_match(failed.messages.back(), outofmemory))
                    << "call " << call << ", allocation " << n << ": " << failed.messages.back();
            }
        }
    }
}
