#include "render/opldriver.h"

#include <cstring>

// Chip registers: an operator's registers add its offset, a channel's its
// number (0-8), and the second bank 0x100.
constexpr u16 reg_character = 0x20;
constexpr u16 reg_level = 0x40;
constexpr u16 reg_attackdecay = 0x60;
constexpr u16 reg_sustainrelease = 0x80;
constexpr u16 reg_frequency_low = 0xA0;
constexpr u16 reg_frequency_high = 0xB0;
constexpr u16 reg_feedback = 0xC0;
constexpr u16 reg_waveform = 0xE0;
constexpr u8 key_on = 0x20;
constexpr u8 max_level = 0x3F;
constexpr u8 connection_additive = 0x01;
constexpr u8 modulator_offset[opl_chip_channels] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr u8 carrier_after_modulator = 3;

// Pan bits of 0xC0: 0x10 the chip's first output, 0x20 its second.
constexpr u8 pan_first_output = 0x10;
constexpr u8 pan_second_output = 0x20;
constexpr u8 pan_both = 0x30;
constexpr u8 pan_first_from = 96;
constexpr u8 pan_second_to = 48;

constexpr int setting_to_volume = 8;
constexpr u8 channel_volume_max = 100;
constexpr u8 controller_max = 127;
constexpr u8 seven_bits = 0x7F;
constexpr u8 start_velocity = 127;
constexpr int percussion_note = 60;

// Note on: velocity lookup, then m = 2 * (L[channel volume] + 1) and the
// level taken off the carrier (L[velocity] * m) >> 9.
constexpr u8 volume_table[128] = {
    0, 1, 3, 5, 6, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23,
    25, 26, 27, 29, 30, 32, 33, 34, 36, 37, 39, 41, 43, 45, 47, 49,
    50, 52, 54, 55, 57, 59, 60, 61, 63, 64, 66, 67, 68, 69, 71, 72,
    73, 74, 75, 76, 77, 79, 80, 81, 82, 83, 84, 84, 85, 86, 87, 88,
    89, 90, 91, 92, 92, 93, 94, 95, 96, 96, 97, 98, 99, 99, 100, 101,
    101, 102, 103, 103, 104, 105, 105, 106, 107, 107, 108, 109, 109, 110, 110, 111,
    112, 112, 113, 113, 114, 114, 115, 115, 116, 117, 117, 118, 118, 119, 119, 120,
    120, 121, 121, 122, 122, 123, 123, 123, 124, 124, 125, 125, 126, 126, 127, 127,
};
constexpr int volume_shift = 9;

// Pitch: index 64 + 32 * note + bend into this table; past its first 284
// entries the 384 of one octave repeat, the octave in bits 10-12. The last
// entry is what the engine read past the end of its table.
constexpr int notes = 96;
constexpr int semitones = 12;
constexpr int frequency_base = 64;
constexpr int steps_per_note = 32;
constexpr int octave_start = 284;
constexpr int octave_steps = 384;
constexpr int octave_max = 7;
constexpr int block_shift = 10;
constexpr int finetune_centre = 64;
constexpr u16 frequency_table[668] = {
    0x133, 0x133, 0x134, 0x134, 0x135, 0x136, 0x136, 0x137, 0x137, 0x138, 0x138, 0x139, 0x139, 0x13A, 0x13B, 0x13B,
    0x13C, 0x13C, 0x13D, 0x13D, 0x13E, 0x13F, 0x13F, 0x140, 0x140, 0x141, 0x142, 0x142, 0x143, 0x143, 0x144, 0x144,
    0x145, 0x146, 0x146, 0x147, 0x147, 0x148, 0x149, 0x149, 0x14A, 0x14A, 0x14B, 0x14C, 0x14C, 0x14D, 0x14D, 0x14E,
    0x14F, 0x14F, 0x150, 0x150, 0x151, 0x152, 0x152, 0x153, 0x153, 0x154, 0x155, 0x155, 0x156, 0x157, 0x157, 0x158,
    0x158, 0x159, 0x15A, 0x15A, 0x15B, 0x15B, 0x15C, 0x15D, 0x15D, 0x15E, 0x15F, 0x15F, 0x160, 0x161, 0x161, 0x162,
    0x162, 0x163, 0x164, 0x164, 0x165, 0x166, 0x166, 0x167, 0x168, 0x168, 0x169, 0x16A, 0x16A, 0x16B, 0x16C, 0x16C,
    0x16D, 0x16E, 0x16E, 0x16F, 0x170, 0x170, 0x171, 0x172, 0x172, 0x173, 0x174, 0x174, 0x175, 0x176, 0x176, 0x177,
    0x178, 0x178, 0x179, 0x17A, 0x17A, 0x17B, 0x17C, 0x17C, 0x17D, 0x17E, 0x17E, 0x17F, 0x180, 0x181, 0x181, 0x182,
    0x183, 0x183, 0x184, 0x185, 0x185, 0x186, 0x187, 0x188, 0x188, 0x189, 0x18A, 0x18A, 0x18B, 0x18C, 0x18D, 0x18D,
    0x18E, 0x18F, 0x18F, 0x190, 0x191, 0x192, 0x192, 0x193, 0x194, 0x194, 0x195, 0x196, 0x197, 0x197, 0x198, 0x199,
    0x19A, 0x19A, 0x19B, 0x19C, 0x19D, 0x19D, 0x19E, 0x19F, 0x1A0, 0x1A0, 0x1A1, 0x1A2, 0x1A3, 0x1A3, 0x1A4, 0x1A5,
    0x1A6, 0x1A6, 0x1A7, 0x1A8, 0x1A9, 0x1A9, 0x1AA, 0x1AB, 0x1AC, 0x1AD, 0x1AD, 0x1AE, 0x1AF, 0x1B0, 0x1B0, 0x1B1,
    0x1B2, 0x1B3, 0x1B4, 0x1B4, 0x1B5, 0x1B6, 0x1B7, 0x1B8, 0x1B8, 0x1B9, 0x1BA, 0x1BB, 0x1BC, 0x1BC, 0x1BD, 0x1BE,
    0x1BF, 0x1C0, 0x1C0, 0x1C1, 0x1C2, 0x1C3, 0x1C4, 0x1C4, 0x1C5, 0x1C6, 0x1C7, 0x1C8, 0x1C9, 0x1C9, 0x1CA, 0x1CB,
    0x1CC, 0x1CD, 0x1CE, 0x1CE, 0x1CF, 0x1D0, 0x1D1, 0x1D2, 0x1D3, 0x1D3, 0x1D4, 0x1D5, 0x1D6, 0x1D7, 0x1D8, 0x1D8,
    0x1D9, 0x1DA, 0x1DB, 0x1DC, 0x1DD, 0x1DE, 0x1DE, 0x1DF, 0x1E0, 0x1E1, 0x1E2, 0x1E3, 0x1E4, 0x1E5, 0x1E5, 0x1E6,
    0x1E7, 0x1E8, 0x1E9, 0x1EA, 0x1EB, 0x1EC, 0x1ED, 0x1ED, 0x1EE, 0x1EF, 0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5,
    0x1F6, 0x1F6, 0x1F7, 0x1F8, 0x1F9, 0x1FA, 0x1FB, 0x1FC, 0x1FD, 0x1FE, 0x1FF, 0x200, 0x201, 0x201, 0x202, 0x203,
    0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B, 0x20C, 0x20D, 0x20E, 0x20F, 0x210, 0x210, 0x211, 0x212,
    0x213, 0x214, 0x215, 0x216, 0x217, 0x218, 0x219, 0x21A, 0x21B, 0x21C, 0x21D, 0x21E, 0x21F, 0x220, 0x221, 0x222,
    0x223, 0x224, 0x225, 0x226, 0x227, 0x228, 0x229, 0x22A, 0x22B, 0x22C, 0x22D, 0x22E, 0x22F, 0x230, 0x231, 0x232,
    0x233, 0x234, 0x235, 0x236, 0x237, 0x238, 0x239, 0x23A, 0x23B, 0x23C, 0x23D, 0x23E, 0x23F, 0x240, 0x241, 0x242,
    0x244, 0x245, 0x246, 0x247, 0x248, 0x249, 0x24A, 0x24B, 0x24C, 0x24D, 0x24E, 0x24F, 0x250, 0x251, 0x252, 0x253,
    0x254, 0x256, 0x257, 0x258, 0x259, 0x25A, 0x25B, 0x25C, 0x25D, 0x25E, 0x25F, 0x260, 0x262, 0x263, 0x264, 0x265,
    0x266, 0x267, 0x268, 0x269, 0x26A, 0x26C, 0x26D, 0x26E, 0x26F, 0x270, 0x271, 0x272, 0x273, 0x275, 0x276, 0x277,
    0x278, 0x279, 0x27A, 0x27B, 0x27D, 0x27E, 0x27F, 0x280, 0x281, 0x282, 0x284, 0x285, 0x286, 0x287, 0x288, 0x289,
    0x28B, 0x28C, 0x28D, 0x28E, 0x28F, 0x290, 0x292, 0x293, 0x294, 0x295, 0x296, 0x298, 0x299, 0x29A, 0x29B, 0x29C,
    0x29E, 0x29F, 0x2A0, 0x2A1, 0x2A2, 0x2A4, 0x2A5, 0x2A6, 0x2A7, 0x2A9, 0x2AA, 0x2AB, 0x2AC, 0x2AE, 0x2AF, 0x2B0,
    0x2B1, 0x2B2, 0x2B4, 0x2B5, 0x2B6, 0x2B7, 0x2B9, 0x2BA, 0x2BB, 0x2BD, 0x2BE, 0x2BF, 0x2C0, 0x2C2, 0x2C3, 0x2C4,
    0x2C5, 0x2C7, 0x2C8, 0x2C9, 0x2CB, 0x2CC, 0x2CD, 0x2CE, 0x2D0, 0x2D1, 0x2D2, 0x2D4, 0x2D5, 0x2D6, 0x2D8, 0x2D9,
    0x2DA, 0x2DC, 0x2DD, 0x2DE, 0x2E0, 0x2E1, 0x2E2, 0x2E4, 0x2E5, 0x2E6, 0x2E8, 0x2E9, 0x2EA, 0x2EC, 0x2ED, 0x2EE,
    0x2F0, 0x2F1, 0x2F2, 0x2F4, 0x2F5, 0x2F6, 0x2F8, 0x2F9, 0x2FB, 0x2FC, 0x2FD, 0x2FF, 0x300, 0x302, 0x303, 0x304,
    0x306, 0x307, 0x309, 0x30A, 0x30B, 0x30D, 0x30E, 0x310, 0x311, 0x312, 0x314, 0x315, 0x317, 0x318, 0x31A, 0x31B,
    0x31C, 0x31E, 0x31F, 0x321, 0x322, 0x324, 0x325, 0x327, 0x328, 0x329, 0x32B, 0x32C, 0x32E, 0x32F, 0x331, 0x332,
    0x334, 0x335, 0x337, 0x338, 0x33A, 0x33B, 0x33D, 0x33E, 0x340, 0x341, 0x343, 0x344, 0x346, 0x347, 0x349, 0x34A,
    0x34C, 0x34D, 0x34F, 0x350, 0x352, 0x353, 0x355, 0x357, 0x358, 0x35A, 0x35B, 0x35D, 0x35E, 0x360, 0x361, 0x363,
    0x365, 0x366, 0x368, 0x369, 0x36B, 0x36C, 0x36E, 0x370, 0x371, 0x373, 0x374, 0x376, 0x378, 0x379, 0x37B, 0x37C,
    0x37E, 0x380, 0x381, 0x383, 0x384, 0x386, 0x388, 0x389, 0x38B, 0x38D, 0x38E, 0x390, 0x392, 0x393, 0x395, 0x397,
    0x398, 0x39A, 0x39C, 0x39D, 0x39F, 0x3A1, 0x3A2, 0x3A4, 0x3A6, 0x3A7, 0x3A9, 0x3AB, 0x3AC, 0x3AE, 0x3B0, 0x3B1,
    0x3B3, 0x3B5, 0x3B7, 0x3B8, 0x3BA, 0x3BC, 0x3BD, 0x3BF, 0x3C1, 0x3C3, 0x3C4, 0x3C6, 0x3C8, 0x3CA, 0x3CB, 0x3CD,
    0x3CF, 0x3D1, 0x3D2, 0x3D4, 0x3D6, 0x3D8, 0x3DA, 0x3DB, 0x3DD, 0x3DF, 0x3E1, 0x3E3, 0x3E4, 0x3E6, 0x3E8, 0x3EA,
    0x3EC, 0x3ED, 0x3EF, 0x3F1, 0x3F3, 0x3F5, 0x3F6, 0x3F8, 0x3FA, 0x3FC, 0x3FE, 0x36C,
};
static_assert(sizeof frequency_table / sizeof frequency_table[0] == octave_start + octave_steps);

// Start-up: ranges written with one value, bank 0, then bank 1 in OPL3 mode.
struct regrange_t {
    u16 first, last;
    u8 value;
};
constexpr regrange_t startup_bank0[] = {
    {0x40, 0x55, 0x3F}, {0x60, 0xF5, 0x00}, {0x01, 0x3F, 0x00},
    {0x04, 0x04, 0x60}, {0x04, 0x04, 0x80}, {0x01, 0x01, 0x20},
};
constexpr u16 reg_opl3_mode = 0x105;
constexpr u8 opl3_mode_on = 0x01;
constexpr regrange_t startup_bank1[] = {
    {0x140, 0x155, 0x3F}, {0x160, 0x1F5, 0x00}, {0x101, 0x13F, 0x00},
};
constexpr u16 reg_keyboard_split = 0x08;
constexpr u8 keyboard_split_on = 0x40;

/* ---- registers of a voice ---- */

static u16 bankof(int voice) { return voice >= opl_chip_channels ? opl_second_bank : 0; }
static u16 channelreg(int voice, u16 reg) { return static_cast<u16>(bankof(voice) + reg + voice % opl_chip_channels); }
static u16 modulatorreg(int voice, u16 reg) {
    return static_cast<u16>(bankof(voice) + reg + modulator_offset[voice % opl_chip_channels]);
}
static u16 carrierreg(int voice, u16 reg) { return static_cast<u16>(modulatorreg(voice, reg) + carrier_after_modulator); }

static void put(opldriver_t* d, u16 reg, u8 value) { d->write(d->opaque, reg, value); }

// Without a write function the driver keeps its voice lists only, for the
// checker: the registers and what they hold are left alone.
static bool writes(const opldriver_t* d) { return d->write != nullptr; }

static int number(const opldriver_t* d, const oplvoice_t* v) { return static_cast<int>(v - d->voice); }

static const genmidi_voice_t* loaded(const oplvoice_t* v) { return &v->instrument->voice[v->instrumentvoice]; }

static bool additive(const genmidi_voice_t* iv) { return (iv->feedback & connection_additive) != 0; }

/* ---- start-up and channels ---- */

static void putranges(opldriver_t* d, const regrange_t* ranges, std::size_t count) {
    for (std::size_t i = 0; i < count; i++)
        for (u16 reg = ranges[i].first; reg <= ranges[i].last; reg++) put(d, reg, ranges[i].value);
}

static void startchip(opldriver_t* d) {
    if (!writes(d)) return;
    putranges(d, startup_bank0, sizeof startup_bank0 / sizeof startup_bank0[0]);
    if (d->options.opl3) {
        put(d, reg_opl3_mode, opl3_mode_on);
        putranges(d, startup_bank1, sizeof startup_bank1 / sizeof startup_bank1[0]);
    }
    put(d, reg_keyboard_split, keyboard_split_on);
    if (d->options.opl3) put(d, reg_opl3_mode, opl3_mode_on);
}

void opl_restart(opldriver_t* d) {
    for (oplchannel_t& c : d->channel) {
        c.instrument = 0;
        c.volumebase = channel_volume_max;
        c.volume = static_cast<u8>(d->musicvolume < channel_volume_max ? d->musicvolume : channel_volume_max);
        c.pan = pan_both;
        c.bend = 0;
    }
}

void opl_start(opldriver_t* d, const genmidi_t* bank, const opl_options_t* options, oplwrite_fn write,
               void* opaque) {
    *d = opldriver_t{};
    d->bank = bank;
    d->options = *options;
    d->voices = options->opl3 ? opl3_voices : opl2_voices;
    d->musicvolume = options->musicsetting * setting_to_volume;
    d->write = write;
    d->opaque = opaque;
    for (int i = 0; i < d->voices; i++) {
        d->voice[i].channel = -1;
        d->freelist[i] = static_cast<u8>(i);
    }
    d->freecount = d->voices;
    for (oplchannel_t& c : d->channel) c.lastvolume = start_velocity;
    opl_restart(d);
    startchip(d);
}

/* ---- pitch and volume ---- */

static int wrapnote(int n) {
    if (n < 0) return (n % semitones + semitones) % semitones;
    if (n >= notes) return notes - semitones + (n - (notes - semitones)) % semitones;
    return n;
}

static u16 frequencyof(const opldriver_t* d, const oplvoice_t* v) {
    const genmidi_instrument_t* ins = v->instrument;
    int n = v->note;
    if (!(ins->flags & genmidi_fixed_pitch)) n += loaded(v)->noteoffset;
    n = wrapnote(n);
    int i = frequency_base + steps_per_note * n + d->channel[v->channel].bend;
    if (v->second) i += ins->finetune / 2 - finetune_centre;
    if (i < 0) i = 0;
    if (i < octave_start) return frequency_table[i];
    const int above = i - octave_start;
    const int octave = above / octave_steps < octave_max ? above / octave_steps : octave_max;
    return static_cast<u16>(frequency_table[octave_start + above % octave_steps] | octave << block_shift);
}

static void putfrequency(opldriver_t* d, oplvoice_t* v, u16 frequency) {
    const int n = number(d, v);
    v->frequency = frequency;
    put(d, channelreg(n, reg_frequency_low), static_cast<u8>(frequency & 0xFF));
    put(d, channelreg(n, reg_frequency_high), static_cast<u8>(frequency >> 8 | key_on));
}

static void setvolume(opldriver_t* d, oplvoice_t* v) {
    if (!writes(d)) return;
    const int n = number(d, v);
    const genmidi_voice_t* iv = loaded(v);
    const int m = 2 * (volume_table[d->channel[v->channel].volume] + 1);
    const int level = max_level - (volume_table[v->velocity] * m >> volume_shift);
    if (level == v->carrierlevel) return;
    v->carrierlevel = static_cast<u8>(level);
    put(d, carrierreg(n, reg_level), static_cast<u8>(level | iv->carrier.keyscale));
    if (!additive(iv) || iv->modulator.level == max_level) return;
    const int modlevel = iv->modulator.level > level ? iv->modulator.level : level;
    const u8 modulator = static_cast<u8>(modlevel | iv->modulator.keyscale);
    if (modulator == v->modulator) return;
    v->modulator = modulator;
    put(d, modulatorreg(n, reg_level), modulator);
}

/* ---- voices ---- */

static u8 priorityof(const genmidi_voice_t* iv) {
    return static_cast<u8>((15 - (iv->carrier.attackdecay >> 4)) + (15 - (iv->carrier.sustainrelease & 0x0F)));
}

static u8 panbits(const opldriver_t* d, u8 pan) { return d->options.opl3 ? pan : pan_both; }

static void loadinstrument(opldriver_t* d, oplvoice_t* v, const genmidi_instrument_t* ins, u8 which) {
    if (v->instrument == ins && v->instrumentvoice == which) return;
    const int n = number(d, v);
    const genmidi_voice_t* iv = &ins->voice[which];
    v->instrument = ins;
    v->instrumentvoice = which;
    v->priority = priorityof(iv);
    if (!writes(d)) return;
    put(d, carrierreg(n, reg_level), static_cast<u8>(iv->carrier.keyscale | max_level));
    put(d, carrierreg(n, reg_character), iv->carrier.character);
    put(d, carrierreg(n, reg_attackdecay), iv->carrier.attackdecay);
    put(d, carrierreg(n, reg_sustainrelease), iv->carrier.sustainrelease);
    put(d, carrierreg(n, reg_waveform), iv->carrier.waveform);
    v->carrierlevel = max_level;
    const u8 modulator =
        static_cast<u8>(iv->modulator.keyscale | (additive(iv) ? max_level : iv->modulator.level));
    put(d, modulatorreg(n, reg_level), modulator);
    put(d, modulatorreg(n, reg_character), iv->modulator.character);
    put(d, modulatorreg(n, reg_attackdecay), iv->modulator.attackdecay);
    put(d, modulatorreg(n, reg_sustainrelease), iv->modulator.sustainrelease);
    put(d, modulatorreg(n, reg_waveform), iv->modulator.waveform);
    v->modulator = modulator;
    put(d, channelreg(n, reg_feedback), static_cast<u8>(iv->feedback | panbits(d, v->pan)));
}

void opl_watch(opldriver_t* d, oplfate_fn fate, void* opaque) {
    d->fate = fate;
    d->fateopaque = opaque;
}

static void tell(opldriver_t* d, oplfate_t fate, int channel) {
    if (d->fate) d->fate(d->fateopaque, fate, channel);
}

// Takes the entry at `position` out of a voice list, the entries after it
// moving up: one copy of as many as a list can hold, whatever it holds, out
// of the room after the list, where the loop it replaces became a call of
// memmove for a few bytes, and the checker's six drivers make millions.
static void voicelist_remove(u8* list, int position) {
    u8 moved[opl3_voices];
    std::memcpy(moved, list + position + 1, sizeof moved);
    std::memcpy(list + position, moved, sizeof moved);
}

// Takes the first free voice for the note, or none when none is free;
// says which.
static bool takevoice(opldriver_t* d, int channel, u8 key, int note, u8 velocity,
                      const genmidi_instrument_t* ins, u8 which, bool second) {
    if (d->freecount == 0) return false;
    oplvoice_t* v = &d->voice[d->freelist[0]];
    voicelist_remove(d->freelist, 0);
    d->freecount--;
    d->allocated[d->allocatedcount++] = static_cast<u8>(number(d, v));
    v->channel = static_cast<s8>(channel);
    v->key = key;
    v->note = ins->flags & genmidi_fixed_pitch ? ins->fixednote : note;
    v->velocity = velocity;
    v->second = second;
    v->pan = d->channel[channel].pan;
    v->serial = d->notes;
    v->cut = false;
    loadinstrument(d, v, ins, which);
    setvolume(d, v);
    if (writes(d)) putfrequency(d, v, frequencyof(d, v));
    return true;
}

// The voice's note is cut short, unless it was already, through its other
// voice: every voice of the note is marked when the first is cut.
static void tellcut(opldriver_t* d, oplvoice_t* v) {
    if (v->cut) return;
    for (int i = 0; i < d->voices; i++)
        if (d->voice[i].serial == v->serial) d->voice[i].cut = true;
    tell(d, opl_fate_cut, v->channel);
}

// Releases the allocated voice at `position` for the note `serial` (0: to
// give its voice to another): key off, to the end of the free list. In the
// first two versions a second voice takes the entry that moves into its
// place with it, and where none does, the lists are lost.
static void release(opldriver_t* d, int position, u64 serial) {
    const int n = d->allocated[position];
    oplvoice_t* v = &d->voice[n];
    if (v->serial != serial) tellcut(d, v);
    if (writes(d)) put(d, channelreg(n, reg_frequency_high), static_cast<u8>(v->frequency >> 8));
    voicelist_remove(d->allocated, position);
    d->allocatedcount--;
    d->freelist[d->freecount++] = static_cast<u8>(n);
    v->channel = -1;
    if (d->options.version == opl_late || !v->second) return;
    if (position < d->allocatedcount) {
        release(d, position, v->serial);
        return;
    }
    d->freecount = 0;
    d->allocatedcount = 0;
    tell(d, opl_fate_listslost, -1);
}

static const oplvoice_t* allocatedvoice(const opldriver_t* d, int position) {
    return &d->voice[d->allocated[position]];
}

// Rule of the late version: the last of the highest channels, a second
// voice taking the place whatever its channel.
static int latevictim(const opldriver_t* d) {
    int victim = 0;
    for (int i = 0; i < d->allocatedcount; i++) {
        const oplvoice_t* v = allocatedvoice(d, i);
        if (v->second || v->channel >= allocatedvoice(d, victim)->channel) victim = i;
    }
    return victim;
}

// Rule of the first version: the first of the strictly highest channel.
static int firstvictim(const opldriver_t* d) {
    int victim = 0;
    for (int i = 1; i < d->allocatedcount; i++)
        if (allocatedvoice(d, i)->channel > allocatedvoice(d, victim)->channel) victim = i;
    return victim;
}

// Rule of the second version: the three newest are spared; of the others
// on a channel as high as the new note's, the first of the lowest
// priority; else the oldest.
static int secondvictim(const opldriver_t* d, int channel) {
    int victim = -1;
    for (int i = 0; i <= d->allocatedcount - 4; i++) {
        const oplvoice_t* v = allocatedvoice(d, i);
        if (v->channel < channel) continue;
        if (victim < 0 || v->priority < allocatedvoice(d, victim)->priority) victim = i;
    }
    return victim < 0 ? 0 : victim;
}

static void steal(opldriver_t* d, int position) {
    if (d->allocatedcount > 0) release(d, position, 0);
}

static void noteoff(opldriver_t* d, int channel, u8 key) {
    for (int i = 0; i < d->allocatedcount;) {
        const oplvoice_t* v = allocatedvoice(d, i);
        if (v->channel == channel && v->key == key)
            release(d, i, v->serial);
        else
            i++;
    }
}

static void allnotesoff(opldriver_t* d, int channel) {
    for (int i = 0; i < d->allocatedcount;) {
        const oplvoice_t* v = allocatedvoice(d, i);
        if (v->channel == channel)
            release(d, i, v->serial);
        else
            i++;
    }
}

static void noteon(opldriver_t* d, int channel, u8 key, u8 velocity) {
    if (velocity == 0) {
        noteoff(d, channel, key);
        return;
    }
    const genmidi_instrument_t* ins;
    int note = key;
    if (channel == mus_percussion) {
        if (key < genmidi_first_percussion_key || key > genmidi_last_percussion_key) return;
        ins = &d->bank->instrument[genmidi_programs + key - genmidi_first_percussion_key];
        note = percussion_note;
    } else {
        ins = &d->bank->instrument[d->channel[channel].instrument];
    }
    const bool two = (ins->flags & genmidi_two_voices) != 0;
    d->notes++;
    bool voiced = false;
    switch (d->options.version) {
    case opl_late:
        if (d->freecount == 0) steal(d, latevictim(d));
        voiced = takevoice(d, channel, key, note, velocity, ins, 0, false);
        if (two) voiced = takevoice(d, channel, key, note, velocity, ins, 1, true) || voiced;
        break;
    case opl_second:
        if (d->freecount == 0) steal(d, secondvictim(d, channel));
        if (d->freecount == 1 && two) steal(d, secondvictim(d, channel));
        if (two) voiced = takevoice(d, channel, key, note, velocity, ins, 1, true);
        voiced = takevoice(d, channel, key, note, velocity, ins, 0, false) || voiced;
        break;
    case opl_first: {
        const int needed = two && d->options.opl3 ? 2 : 1;
        while (d->allocatedcount > d->voices - needed) steal(d, firstvictim(d));
        if (two && d->options.opl3)
            voiced = takevoice(d, channel, key, note, velocity, ins, 1, true);
        else if (two)
            voiced = takevoice(d, channel, key, note, velocity, ins, 0, false);
        voiced = takevoice(d, channel, key, note, velocity, ins, 0, false) || voiced;
        break;
    }
    }
    if (!voiced) tell(d, opl_fate_unvoiced, channel);
}

/* ---- channel events ---- */

static void pitchbend(opldriver_t* d, int channel, int bend) {
    d->channel[channel].bend = bend;
    u8 moved[opl3_voices];
    int movedcount = 0, kept = 0;
    for (int i = 0; i < d->allocatedcount; i++) {
        const u8 n = d->allocated[i];
        oplvoice_t* v = &d->voice[n];
        if (v->channel != channel) {
            d->allocated[kept++] = n;
            continue;
        }
        if (writes(d)) {
            const u16 frequency = frequencyof(d, v);
            if (frequency != v->frequency) putfrequency(d, v, frequency);
        }
        moved[movedcount++] = n;
    }
    for (int i = 0; i < movedcount; i++) d->allocated[kept + i] = moved[i];
}

static void setchannelvolume(opldriver_t* d, int channel, u8 value) {
    oplchannel_t* c = &d->channel[channel];
    c->volumebase = value;
    c->volume = static_cast<u8>(value < d->musicvolume ? value : d->musicvolume);
    if (!writes(d)) return;
    for (int n = 0; n < d->voices; n++)
        if (d->voice[n].channel == channel) setvolume(d, &d->voice[n]);
}

static void setpan(opldriver_t* d, int channel, u8 value) {
    if (!d->options.opl3 || !writes(d)) return;
    const u8 pan = value >= pan_first_from ? pan_first_output : value <= pan_second_to ? pan_second_output : pan_both;
    if (pan == d->channel[channel].pan) return;
    d->channel[channel].pan = pan;
    for (int n = 0; n < d->voices; n++) {
        oplvoice_t* v = &d->voice[n];
        if (v->channel != channel) continue;
        v->pan = pan;
        put(d, channelreg(n, reg_feedback), static_cast<u8>(loaded(v)->feedback | pan));
    }
}

static void controller(opldriver_t* d, int channel, u8 number, u8 value) {
    const u8 clamped = value > controller_max ? controller_max : value;
    switch (number) {
    case mus_ctrl_instrument: d->channel[channel].instrument = value & seven_bits; break;
    case mus_ctrl_volume: setchannelvolume(d, channel, clamped); break;
    case mus_ctrl_pan: setpan(d, channel, clamped); break;
    default: break;
    }
}

// The event played on each of `count` drivers in turn, told apart once:
// compiled into each caller, so that the checker's six drivers cost no call
// each and the event's kind is looked at once for all.
static inline void playeach(opldriver_t* drivers, int count, const musread_event_t* ev) {
    const int channel = ev->channel;
    switch (ev->type) {
    case musread_release:
        for (int i = 0; i < count; i++) noteoff(&drivers[i], channel, ev->key);
        break;
    case musread_play:
        for (int i = 0; i < count; i++) {
            oplchannel_t* c = &drivers[i].channel[channel];
            if (ev->hasvolume) c->lastvolume = ev->volume & seven_bits;
            noteon(&drivers[i], channel, ev->key, c->lastvolume);
        }
        break;
    case musread_pitchwheel:
        for (int i = 0; i < count; i++) pitchbend(&drivers[i], channel, (ev->wheel >> 1) - 64);
        break;
    case musread_system:
        if (ev->system != mus_sys_notesoff) break;
        for (int i = 0; i < count; i++) allnotesoff(&drivers[i], channel);
        break;
    case musread_controller:
        for (int i = 0; i < count; i++) controller(&drivers[i], channel, ev->controller, ev->value);
        break;
    case musread_scoreend: break;
    }
}

void opl_event(opldriver_t* d, const musread_event_t* ev) { playeach(d, 1, ev); }

void opl_event_each(opldriver_t* drivers, int count, const musread_event_t* ev) { playeach(drivers, count, ev); }
