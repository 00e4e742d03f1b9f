// One input through the whole library, with the checks that must hold for
// every input: shared by the libFuzzer target and the test that replays
// what it found. Uses the standard library only, so it builds without
// GoogleTest.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ints.h"

// Parses `data`, dumps the song, merges a format-1 song and compares the
// result with a plain merge, releases the parsed song (as the driver does)
// and dumps the merged one, converts into memory, checks the structure of
// any MUS file produced, and releases everything. Returns 1 when every step kept its contract, else 0 with the
// first fault described in *fault. Crashes and leaks are left for the
// sanitizers to report.
int fuzz_one(const u8* data, std::size_t size, std::string* fault);

// The library's standard streams while quietstreams has replaced them.
struct savedstreams_t {
    std::FILE* out;
    std::FILE* err;
    std::FILE* null;
};

// Points the C library's stdout and stderr at the null device, so the dump
// and the remarks vanish while descriptors 1 and 2, where the sanitizers and
// libFuzzer write their reports, stay untouched. Returns 0, changing
// nothing, where the C library does not let its streams be re-pointed or
// the null device can't be opened.
int quietstreams(savedstreams_t* saved);

// Puts back the streams that a successful quietstreams replaced.
void restorestreams(const savedstreams_t* saved);
