#include "midibytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

bytes varlen(u32 value) {
    // The lowest seven bits come last with the top bit clear; higher groups go in front with it
    // set. 200 gives 0x48, then 0x81 before it; 0 still gives one byte.
    bytes out{static_cast<u8>(value & 0x7F)};
    while (value >>= 7) out.insert(out.begin(), static_cast<u8>((value & 0x7F) | 0x80));
    return out;
}

bytes chunk(const char* id, const bytes& body) {
    bytes out(id, id + 4);
    u32 n = static_cast<u32>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(n >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bytes mthd(u16 format, u16 numtracks, u16 division) {
    return chunk("MThd", {static_cast<u8>(format >> 8), static_cast<u8>(format),
                          static_cast<u8>(numtracks >> 8), static_cast<u8>(numtracks),
                          static_cast<u8>(division >> 8), static_cast<u8>(division)});
}

bytes smf(u16 format, u16 division, const std::vector<bytes>& tracks) {
    bytes out = mthd(format, static_cast<u16>(tracks.size()), division);
    for (const bytes& t : tracks) {
        bytes c = chunk("MTrk", t);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes endoftrack(u32 delta) { return meta(delta, 0x2F, {}); }

bytes meta(u32 delta, u8 type, const bytes& payload) {
    return cat({varlen(delta), {0xFF, type}, varlen(static_cast<u32>(payload.size())), payload});
}

bytes ev(u32 delta, std::initializer_list<u8> statusanddata) {
    // The status byte is written as given, so leaving it out produces running status.
    return cat({varlen(delta), bytes(statusanddata)});
}

// In one read: a game archive is tens of megabytes, too many for a byte at
// a time in an unoptimised build.
bytes readbytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    const std::streamoff size = in.tellg();
    if (size < 0) {  // not a file that can seek: byte by byte
        in.clear();
        return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes data(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), size);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return data;
}

void writebytes(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}
