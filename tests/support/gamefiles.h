// Real game music for tests: the MIDI lumps of Freedoom's two WADs (Debian's
// package freedoom) and the MIDI files of OpenMSX (openttd-openmsx), the
// same 98 songs that bench/batch.sh times. Standard library only.
#pragma once

#include <string>
#include <vector>

#include "base/ints.h"

struct gamefile {
    std::string name;  // as bench/wad_midi_lumps.py names it, such as "freedoom1-D_E1M1"
    std::vector<u8> midi;
};

// Every song, ordered by name. When a package is missing or a file can't be
// read, gives none and says in *missing what to install.
std::vector<gamefile> gamefiles(std::string* missing);

// The path of Freedoom's second WAD, and the bytes of its lump `name` (the
// last of that name); none, with *missing saying what to install, when the
// WAD is missing or holds no such lump.
extern const char* const freedoom2_wad;
std::vector<u8> freedoomlump(const char* name, std::string* missing);
