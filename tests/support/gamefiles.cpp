#include "gamefiles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

static const char* const freedoom_wads[] = {"/usr/share/games/doom/freedoom1.wad",
                                            "/usr/share/games/doom/freedoom2.wad"};
const char* const freedoom2_wad = freedoom_wads[1];
static const char openmsx_dir[] = "/usr/share/games/openttd/baseset/openmsx";

constexpr std::size_t wad_header_size = 12;
constexpr std::size_t wad_entry_size = 16;
constexpr std::size_t wad_name_size = 8;

// In one read: the WADs are tens of megabytes, too many for a byte at a
// time in an unoptimised build.
static bool slurp(const std::string& path, std::vector<u8>* out) {
    // Opening at the end makes tellg give the file size, so the position must go back to 0 before
    // the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out->resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()), size));
}

static u32 le32(const std::vector<u8>& b, std::size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

// A WAD: "IWAD" or "PWAD", the lump count and the directory's offset; each
// directory entry the lump's offset, its size and its name of 8 bytes
// padded with zeros. The lumps that start with "MThd" are the songs.
static bool midilumps(const std::string& path, std::vector<gamefile>* out) {
    std::vector<u8> wad;
    if (!slurp(path, &wad) || wad.size() < wad_header_size ||
        (std::memcmp(wad.data(), "IWAD", 4) != 0 && std::memcmp(wad.data(), "PWAD", 4) != 0))
        return false;
    const std::size_t count = le32(wad, 4), dir = le32(wad, 8);
    // The first test keeps the subtraction from wrapping, and dividing avoids an overflow in count
    // * 16. With 100 bytes and dir at 60, 40 / 16 leaves room for 2 entries.
    if (dir > wad.size() || count > (wad.size() - dir) / wad_entry_size) return false;
    const std::string base = fs::path(path).stem().string();
    for (std::size_t i = 0; i < count; i++) {
        const std::size_t entry = dir + i * wad_entry_size;
        const std::size_t pos = le32(wad, entry), size = le32(wad, entry + 4);
        // One bad entry fails the whole WAD. Songs already added stay in *out, and gamefiles drops
        // them by returning an empty list.
        if (pos > wad.size() || size > wad.size() - pos) return false;
        if (size < 4 || std::memcmp(wad.data() + pos, "MThd", 4) != 0) continue;
        const char* name = reinterpret_cast<const char*>(wad.data() + entry + 8);
        // A name that fills all 8 bytes has no terminating zero, so the length is capped.
        std::string lumpname(name, strnlen(name, wad_name_size));
        for (char& c : lumpname)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
        out->push_back({base + "-" + lumpname, std::vector<u8>(wad.begin() + pos, wad.begin() + pos + size)});
    }
    return true;
}

std::vector<gamefile> gamefiles(std::string* missing) {
    missing->clear();
    std::vector<gamefile> songs;
    std::string packages, why;
    // midilumps stands first in the condition so that it runs for each WAD; the message names just
    // the first that failed.
    for (const char* wad : freedoom_wads)
        if (!midilumps(wad, &songs) && packages.empty()) {
            packages = "freedoom";
            why = std::string("no readable ") + wad;
        }
    std::error_code ec;
    std::size_t openmsx = 0;
    // With ec, a missing directory gives an empty loop instead of an exception.
    for (const fs::directory_entry& e : fs::directory_iterator(openmsx_dir, ec)) {
        if (e.path().extension() != ".mid") continue;
        gamefile song{"openmsx-" + e.path().stem().string(), {}};
        if (!slurp(e.path().string(), &song.midi)) continue;
        songs.push_back(std::move(song));
        openmsx++;
    }
    if (openmsx == 0) {
        packages += packages.empty() ? "openttd-openmsx" : " openttd-openmsx";
        why += why.empty() ? "" : ", ";
        why += std::string("no songs in ") + openmsx_dir;
    }
    if (!packages.empty()) {
        *missing = "the game music is missing (" + why + "): apt-get install " + packages;
        return {};
    }
    std::sort(songs.begin(), songs.end(), [](const gamefile& a, const gamefile& b) { return a.name < b.name; });
    return songs;
}

std::vector<u8> freedoomlump(const char* name, std::string* missing) {
    missing->clear();
    std::vector<u8> wad;
    if (!slurp(freedoom2_wad, &wad) || wad.size() < wad_header_size) {
        *missing = std::string("no readable ") + freedoom2_wad + ": apt-get install freedoom";
        return {};
    }
    const std::size_t count = le32(wad, 4), dir = le32(wad, 8);
    for (std::size_t i = count; dir <= wad.size() && count <= (wad.size() - dir) / wad_entry_size && i-- > 0;) {
        const std::size_t entry = dir + i * wad_entry_size;
        const std::size_t pos = le32(wad, entry), size = le32(wad, entry + 4);
        const char* lumpname = reinterpret_cast<const char*>(wad.data() + entry + 8);
        if (std::string(lumpname, strnlen(lumpname, wad_name_size)) != name) continue;
        if (pos > wad.size() || size > wad.size() - pos) break;
        return std::vector<u8>(wad.begin() + static_cast<long>(pos), wad.begin() + static_cast<long>(pos + size));
    }
    *missing = std::string(freedoom2_wad) + " holds no lump " + name + ": apt-get install freedoom";
    return {};
}
