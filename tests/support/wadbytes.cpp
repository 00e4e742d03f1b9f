#include "wadbytes.h"

#include <gtest/gtest.h>

static void put32(bytes* b, u32 v) {
    for (int i = 0; i < 4; i++) b->push_back(static_cast<u8>(v >> (8 * i)));
}

static u32 get32(const bytes& b, std::size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

bytes wadfile(const char* id, const bytes& data, const std::vector<wadentry>& directory) {
    bytes b(id, id + 4);
    put32(&b, static_cast<u32>(directory.size()));
    put32(&b, static_cast<u32>(12 + data.size()));
    b.insert(b.end(), data.begin(), data.end());
    for (const wadentry& e : directory) {
        put32(&b, e.offset);
        put32(&b, e.size);
        std::string name = e.name;
        name.resize(8, '\0');
        b.insert(b.end(), name.begin(), name.end());
    }
    return b;
}

wadread readwad(const bytes& file) {
    wadread w{};
    if (file.size() < 12) {
        ADD_FAILURE() << "an archive of " << file.size() << " bytes";
        return w;
    }
    w.id.assign(file.begin(), file.begin() + 4);
    const u32 count = get32(file, 4);
    w.directory = get32(file, 8);
    if (w.directory > file.size() || count > (file.size() - w.directory) / 16) {
        ADD_FAILURE() << "a directory of " << count << " entries at " << w.directory << " past the end";
        return w;
    }
    for (u32 i = 0; i < count; i++) {
        const std::size_t at = w.directory + std::size_t{i} * 16;
        wadlumpread l{get32(file, at), get32(file, at + 4), std::string(file.begin() + at + 8, file.begin() + at + 16),
                      "", {}};
        l.name = l.rawname.substr(0, l.rawname.find('\0'));
        if (l.size != 0) {
            if (l.offset > file.size() || l.size > file.size() - l.offset) {
                ADD_FAILURE() << "lump " << i << " runs past the end";
                return w;
            }
            l.data.assign(file.begin() + l.offset, file.begin() + l.offset + l.size);
        }
        w.lumps.push_back(std::move(l));
    }
    return w;
}

namespace wadsongs {

const bytes song = smf(0, 96, {cat({ev(0, {0xC0, 5}), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0}), endoftrack()})});
const bytes songmus = {0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                       0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x60};
// 70 ticks a quarter note at 500,000 microseconds a quarter note.
const bytes songmid = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,    70,
                       'M',  'T',  'r',  'k',  0,    0,    0,    22,   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
                       0x20, 0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x46, 0x80, 0x3C, 0x00, 0x00, 0xFF,
                       0x2F, 0x00};
const bytes brokenvarlen = smf(0, 96, {cat({bytes{0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 5}, endoftrack()})});
const bytes badmus = {'M', 'U', 'S', 0x1A, 4, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 60, 0x50, 0};

bytes toobig() {
    bytes track = ev(0, {0xC0, 0});
    for (int i = 0; i < 20000; i++) {
        const bytes note = ev(1, {0x90, 60, static_cast<u8>(1 + i % 2)});
        track.insert(track.end(), note.begin(), note.end());
    }
    return smf(0, 70, {cat({track, endoftrack(96)})});
}

bytes rmid(const bytes& midi) {
    const bytes info = {'I', 'N', 'F', 'O', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    bytes data = {'d', 'a', 't', 'a'};
    put32(&data, static_cast<u32>(midi.size()));
    data.insert(data.end(), midi.begin(), midi.end());
    bytes file = {'R', 'I', 'F', 'F'};
    put32(&file, static_cast<u32>(4 + info.size() + data.size()));
    return cat({file, {'R', 'M', 'I', 'D'}, info, data});
}

}  // namespace wadsongs
