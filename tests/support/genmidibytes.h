// A GENMIDI bank of chosen bytes for tests: instruments whose register
// writes are easy to work out by hand, and which sound on the chip.
#pragma once

#include "midibytes.h"

// Programs 0-8 and the percussion keys 35 and 81; every other instrument is
// zeros. Program 0: FM, a sustained envelope (it holds while the key is
// down), carrier key scale 0x80, modulator 0x40, priority 12. Program 1: two
// voices, fine tune 0x90 (+8 steps on the second), the second an octave up;
// priorities 0 and 22. Programs 2 and 3: priorities 5 and 2. Program 4:
// fixed pitch, note 40. Program 5: additive. Programs 6 and 7: program 0
// with note offsets -70 and +50. Program 8: a sine, sustained, that ends a
// few milliseconds after its release. Percussion key 35: an octave down; key 81:
// fixed note 50. Priority (the second driver version's): (15 - carrier
// attack) + (15 - carrier release).
bytes handbank();
