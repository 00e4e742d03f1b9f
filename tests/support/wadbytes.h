// Game archives (WAD) in tests: built from bytes written out in the test,
// and read back by a reader of their own, apart from the library's.
#pragma once

#include <string>
#include <vector>

#include "midibytes.h"

struct wadentry {
    u32 offset;
    u32 size;
    std::string name;  // up to 8 bytes, padded with zeros in the directory
};

// "IWAD" or "PWAD", the entry count and the directory's offset, then
// `data` from offset 12, then the directory.
bytes wadfile(const char* id, const bytes& data, const std::vector<wadentry>& directory);

struct wadlumpread {
    u32 offset;
    u32 size;
    std::string rawname;  // all 8 bytes of the directory's name field
    std::string name;     // up to the first zero byte
    bytes data;
};

struct wadread {
    std::string id;
    u32 directory;
    std::vector<wadlumpread> lumps;
};

// The archive's directory and every lump's bytes; fails the current test
// where the archive is not whole.
wadread readwad(const bytes& file);
