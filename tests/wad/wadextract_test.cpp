// An archive's music as files: the file names that lump names become, and
// the files of each format through the library call, with duplicates,
// empty names, RMID files, conversions and lumps left as they were.
#include "tonexlat/tonexlat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wad/wadextract.h"
#include "wadbytes.h"

namespace {

using namespace wadsongs;

std::string filename(const std::string& name, u32 index, bool indexed, tonexlat_wad_kind kind) {
    wadlump_t lump{};
    lump.namelen = name.size();
    name.copy(lump.name, name.size());
    char out[wad_file_name_size];
    wad_filename(&lump, index, indexed, kind, out);
    return out;
}

struct extracted {
    tonexlat_status status;
    std::vector<std::string> files;  // "index name file_name kind"
    std::vector<bytes> data;
    std::string said;
};

void collect(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    static_cast<std::string*>(opaque)->append(text, len);
}

extracted extract(const bytes& wad, tonexlat_wad_target target, int keepgoing = 0) {
    extracted e{};
    tonexlat_wad_files* files = nullptr;
    e.status = tonexlat_wad_extract(wad.data(), wad.size(), target, keepgoing, &files, collect, &e.said);
    if (!files) return e;
    for (std::size_t i = 0; i < files->count; i++) {
        const tonexlat_wad_file& f = files->files[i];
        e.files.push_back(std::to_string(f.index) + " " + f.name + " " + f.file_name + " " +
                          (f.kind == TONEXLAT_WAD_MUS ? "mus" : f.kind == TONEXLAT_WAD_MIDI ? "midi" : "?"));
        const u8* p = static_cast<const u8*>(f.data);
        e.data.emplace_back(p, p + f.len);
    }
    tonexlat_free(files);
    return e;
}

}  // namespace

TEST(WadExtract, ANameBecomesAFileNameOnlyWhereItIsSafe) {
    const struct {
        std::string name;
        bool indexed;
        const char* file;
    } cases[] = {
        {"D_E1M1", false, "D_E1M1.mid"},
        {"D_E1M1", true, "D_E1M1~7.mid"},
        {"", false, "~7.mid"},
        // Separators, and what Windows reads as more than a name.
        {"../a/b", false, "%2E%2E%2Fa%2Fb.mid"},
        {"a\\b:c*?", false, "a%5Cb%3Ac%2A%3F.mid"},
        {"\"<>|", false, "%22%3C%3E%7C.mid"},
        // Dots: never first or last, never two together; one between
        // letters stays.
        {".", false, "%2E.mid"},
        {"..", false, "%2E%2E.mid"},
        {"A..B", false, "A%2E%2EB.mid"},
        {"A.B.", false, "A.B%2E.mid"},
        {".HIDDEN", false, "%2EHIDDEN.mid"},
        // Control bytes, a space, what is not ASCII, and the escapes' own
        // letters, so that two names never meet in one file name.
        {"\x1b[2J", false, "%1B[2J.mid"},
        {"A B\x7f", false, "A%20B%7F.mid"},
        {"\xc3\xa9\xff", false, "%C3%A9%FF.mid"},
        {"%41~1", false, "%2541%7E1.mid"},
        // Windows' device names, whatever follows their dot.
        {"CON", false, "%43ON.mid"},
        {"nul.x", false, "%6Eul.x.mid"},
        {"Com1", false, "%43om1.mid"},
        {"LPT9", false, "%4CPT9.mid"},
        {"CONIN$", false, "%43ONIN$.mid"},
        {"CONX", false, "CONX.mid"},
        {"COM", false, "COM.mid"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.file, filename(c.name, 7, c.indexed, TONEXLAT_WAD_MIDI)) << c.name;
    EXPECT_EQ("%2E%2E%2E%2E%2E%2E%2E%2E~4294967295.mus",
              filename("........", 4294967295u, true, TONEXLAT_WAD_MUS));
}

TEST(WadExtract, EachMusicLumpAsAFileInItsFormatOrConverted) {
    const bytes wrapped = rmid(song);
    const u32 b = static_cast<u32>(12 + song.size()), c = b + static_cast<u32>(songmus.size()),
              d = c + static_cast<u32>(wrapped.size()), e = d + static_cast<u32>(brokenvarlen.size());
    // D_E1M1 three times over, without case: each file gets its index.
    const bytes wad = wadfile("PWAD", cat({song, songmus, wrapped, brokenvarlen, {'x'}}),
                              {{0, 0, "D_E1M1"},
                               {12, static_cast<u32>(song.size()), "D_E1M1"},
                               {b, static_cast<u32>(songmus.size()), "d_e1m1"},
                               {c, static_cast<u32>(wrapped.size()), "D_RMID"},
                               {12, static_cast<u32>(song.size()), "../x"},
                               {d, static_cast<u32>(brokenvarlen.size()), "D_BAD"},
                               {e, 1, "D_E1M1"},
                               {b, static_cast<u32>(songmus.size()), ""}});
    const std::vector<std::string> names = {"1 D_E1M1 D_E1M1~1.", "2 d_e1m1 d_e1m1~2.", "3 D_RMID D_RMID.",
                                            "4 ../x %2E%2E%2Fx.", "5 D_BAD D_BAD.", "7  ~7."};
    auto files = [&](const std::vector<const char*>& kinds) {
        std::vector<std::string> want;
        for (std::size_t i = 0; i < names.size(); i++)
            want.push_back(names[i] + (std::string(kinds[i]) == "mus" ? "mus mus" : "mid midi"));
        return want;
    };

    const extracted asis = extract(wad, TONEXLAT_WAD_AS_THEY_ARE);
    ASSERT_EQ(TONEXLAT_OK, asis.status);
    EXPECT_EQ("", asis.said);
    EXPECT_EQ(files({"midi", "mus", "midi", "midi", "midi", "mus"}), asis.files);
    EXPECT_EQ((std::vector<bytes>{song, songmus, song, song, brokenvarlen, songmus}), asis.data)
        << "the RMID file gives the MIDI file inside";

    const extracted tomidi = extract(wad, TONEXLAT_WAD_TO_MIDI);
    ASSERT_EQ(TONEXLAT_OK, tomidi.status);
    EXPECT_EQ(files({"midi", "midi", "midi", "midi", "midi", "midi"}), tomidi.files);
    EXPECT_EQ((std::vector<bytes>{song, songmid, song, song, brokenvarlen, songmid}), tomidi.data);

    const extracted failed = extract(wad, TONEXLAT_WAD_TO_MUS);
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, failed.status);
    EXPECT_TRUE(failed.files.empty());
    EXPECT_EQ("D_BAD: parsemidi: broken variable lengthsome failure in parsemidi\n"
              "wad: 1 of 3 MIDI lumps does not convert\n",
              failed.said);

    const extracted tomus = extract(wad, TONEXLAT_WAD_TO_MUS, 1);
    ASSERT_EQ(TONEXLAT_OK, tomus.status);
    EXPECT_EQ("D_BAD: parsemidi: broken variable lengthsome failure in parsemidi\nD_BAD: left as it was\n", tomus.said);
    EXPECT_EQ(files({"mus", "mus", "mus", "mus", "midi", "mus"}), tomus.files);
    EXPECT_EQ((std::vector<bytes>{songmus, songmus, songmus, songmus, brokenvarlen, songmus}), tomus.data);

    const extracted none = extract(wadfile("IWAD", {'x'}, {{12, 1, "D_E1M1"}}), TONEXLAT_WAD_AS_THEY_ARE);
    EXPECT_EQ(TONEXLAT_OK, none.status);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ("wad: no music lumps, nothing extracted\n", none.said);
}
