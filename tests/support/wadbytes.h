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

// Songs for the lumps of test archives, with what they become, written out
// by hand.
namespace wadsongs {
// A program change, a note and the end of the track: no remarks.
extern const bytes song;
extern const bytes songmus;  // song converted
extern const bytes songmid;  // songmus converted to MIDI
// A delta of five bytes, whose message "parsemidi: broken variable length"
// has no line end.
extern const bytes brokenvarlen;
// A MUS file that no player reads: an event of type 5 at offset 18.
extern const bytes badmus;
// One note a tick for 20,000 ticks: a score of 80,005 bytes, too big.
bytes toobig();
// `midi` in a RIFF RMID file, after a chunk of odd length.
bytes rmid(const bytes& midi);
}  // namespace wadsongs
