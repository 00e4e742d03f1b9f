#include "render/chip.h"

#if TONEXLAT_CHIP

#include <cstdlib>

// The emulator's header declares C functions without saying so.
extern "C" {
#include <adplug/nukedopl.h>
}

#include "base/smalloc.h"

// Driven as adplug's CNemuopl drives it (nemuopl.h): reset at the rate, each
// write buffered, the samples made as a stream. CNemuopl itself allocates
// the chip with a throwing new, which this library, without exceptions,
// could not turn into a status; here the checked allocator does it.
struct oplchip_t {
    opl3_chip opl;
};

bool chip_available() { return true; }

oplchip_t* chip_open(callctx_t* cx, u32 rate) {
    auto* chip = static_cast<oplchip_t*>(scalloc(cx, sizeof(oplchip_t)));
    if (chip) OPL3_Reset(&chip->opl, rate);
    return chip;
}

void chip_write(oplchip_t* chip, u16 reg, u8 value) { OPL3_WriteRegBuffered(&chip->opl, reg, value); }

void chip_generate(oplchip_t* chip, s16* samples, std::size_t frames) {
    constexpr std::size_t most = 0x7FFFFFFF;
    while (frames > 0) {
        const std::size_t n = frames < most ? frames : most;
        OPL3_GenerateStream(&chip->opl, samples, static_cast<Bit32u>(n));
        samples += 2 * n;
        frames -= n;
    }
}

void chip_close(oplchip_t* chip) { std::free(chip); }

#else

bool chip_available() { return false; }

oplchip_t* chip_open(callctx_t* cx, u32) {
    say(cx, "render: this build of tonexlat has no chip emulator (it was built without libadplug): "
            "it makes the register log only\n");
    return nullptr;
}

void chip_write(oplchip_t*, u16, u8) {}

void chip_generate(oplchip_t*, s16*, std::size_t) {}

void chip_close(oplchip_t*) {}

#endif
