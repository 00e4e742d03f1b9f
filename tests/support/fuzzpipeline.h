// One input through the whole library, with the checks that must hold for
// every input: shared by the libFuzzer target and the test that replays
// what it found. Uses the standard library only, so it builds without
// GoogleTest.
#pragma once

#include <cstddef>
#include <string>

#include "base/ints.h"

// Reads `data` as a WAD archive, which the listing, both conversions and the
// extraction must open or refuse alike, every converted archive keeping the
// input's names and every lump not converted, every file name safe; reads
// `data` as a MUS file and writes it as MIDI, which the MIDI reader
// must take when it is written; then parses `data` as MIDI, dumps the song,
// merges a format-1 song and compares the result with the plain merge,
// releases the parsed song and dumps the merged one, converts it into memory
// and checks the structure of any MUS file produced; converts `data` again
// the command's way (decoded as it converts) and checks that it gives the
// same bytes and messages, that the MUS reader reads the result, and that
// the result comes back byte for byte from the MIDI file made of it; dumps
// `data` the command's way (decoded as it is shown) and checks that it shows
// the parsed song's lines with the same messages; plays `data` through the
// driver model for its register log. Returns
// 1 when every step kept its contract, else 0 with the first fault in
// *fault. Crashes and leaks are left for the sanitizers to report.
int fuzz_one(const u8* data, std::size_t size, std::string* fault);
