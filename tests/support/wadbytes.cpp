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
