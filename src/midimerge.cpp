#include "midimerge.h"

midi_t* mergemode1(const midi_t* in) {
    (void)in;
    return nullptr;
}
