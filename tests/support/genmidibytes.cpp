#include "genmidibytes.h"

namespace {

struct op {
    u8 character, attackdecay, sustainrelease, waveform, keyscale, level;
};

struct voicebytes {
    op modulator;
    u8 feedback;
    op carrier;
    s16 noteoffset;
};

void putop(bytes* b, std::size_t at, const op& o) {
    const u8 v[] = {o.character, o.attackdecay, o.sustainrelease, o.waveform, o.keyscale, o.level};
    for (std::size_t i = 0; i < sizeof v; i++) (*b)[at + i] = v[i];
}

void putvoice(bytes* b, std::size_t at, const voicebytes& v) {
    putop(b, at, v.modulator);
    (*b)[at + 6] = v.feedback;
    putop(b, at + 7, v.carrier);
    (*b)[at + 14] = static_cast<u8>(v.noteoffset & 0xFF);
    (*b)[at + 15] = static_cast<u8>(static_cast<u16>(v.noteoffset) >> 8);
}

void putinstrument(bytes* b, int index, u16 flags, u8 finetune, u8 fixednote, const voicebytes& v1,
                   const voicebytes& v2 = {}) {
    const std::size_t at = 8 + 36 * static_cast<std::size_t>(index);
    (*b)[at] = static_cast<u8>(flags);
    (*b)[at + 1] = static_cast<u8>(flags >> 8);
    (*b)[at + 2] = finetune;
    (*b)[at + 3] = fixednote;
    putvoice(b, at + 4, v1);
    putvoice(b, at + 20, v2);
}

}  // namespace

bytes handbank() {
    bytes b(11908, 0);
    const char magic[] = "#OPL_II#";
    for (int i = 0; i < 8; i++) b[static_cast<std::size_t>(i)] = static_cast<u8>(magic[i]);
    const voicebytes plain = {{0x21, 0xF1, 0x52, 0x00, 0x40, 0x10}, 0x0A, {0x31, 0xF2, 0x53, 0x01, 0x80, 0x00}, 0};
    putinstrument(&b, 0, 0, 0x80, 0, plain);  // FM, priority 12
    // Two voices, fine tune 0x90 (+8 steps on the second); priorities 0 and 22.
    putinstrument(&b, 1, 0x0004, 0x90, 0,
                  {{0x01, 0x02, 0x03, 0x04, 0x00, 0x20}, 0x00, {0x05, 0xF6, 0x0F, 0x08, 0x40, 0x00}, 0},
                  {{0x11, 0x12, 0x13, 0x14, 0x00, 0x21}, 0x02, {0x15, 0x16, 0x17, 0x18, 0xC0, 0x00}, 12});
    putinstrument(&b, 2, 0, 0x80, 0,  // priority 5
                  {{0x22, 0xF3, 0x54, 0x02, 0x00, 0x11}, 0x0C, {0x32, 0xF4, 0x5A, 0x03, 0x00, 0x00}, 0});
    putinstrument(&b, 3, 0, 0x80, 0,  // priority 2
                  {{0x27, 0xF4, 0x55, 0x03, 0x00, 0x15}, 0x0E, {0x37, 0xF5, 0x5D, 0x04, 0x00, 0x00}, 0});
    // Fixed pitch, note 40; its note offset is not used.
    putinstrument(&b, 4, 0x0001, 0x80, 40,
                  {{0x23, 0xF0, 0x50, 0x00, 0x00, 0x12}, 0x04, {0x33, 0xF0, 0x50, 0x00, 0x00, 0x00}, 5});
    // Additive.
    putinstrument(&b, 5, 0, 0x80, 0,
                  {{0x24, 0xF1, 0x51, 0x00, 0x40, 0x10}, 0x01, {0x34, 0xF1, 0x51, 0x00, 0x80, 0x00}, 0});
    voicebytes low = plain, high = plain;
    low.noteoffset = -70;
    high.noteoffset = 50;
    putinstrument(&b, 6, 0, 0x80, 0, low);
    putinstrument(&b, 7, 0, 0x80, 0, high);
    // A sine (the modulator silent), sustained while the key is down and
    // silent soon after it is released.
    putinstrument(&b, 8, 0, 0x80, 0,
                  {{0x21, 0xF2, 0x5F, 0x00, 0x00, 0x3F}, 0x00, {0x21, 0xF2, 0x5F, 0x00, 0x00, 0x00}, 0});
    // Percussion key 35 (instrument 128), an octave down; key 81 (174), fixed note 50.
    putinstrument(&b, 128, 0, 0x80, 0,
                  {{0x25, 0xF2, 0x52, 0x01, 0x00, 0x13}, 0x06, {0x35, 0xF2, 0x52, 0x01, 0x00, 0x00}, -12});
    putinstrument(&b, 174, 0x0001, 0x80, 50,
                  {{0x26, 0xF3, 0x53, 0x02, 0x00, 0x14}, 0x08, {0x36, 0xF3, 0x53, 0x02, 0x00, 0x00}, 0});
    return b;
}

