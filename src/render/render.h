// Rendering a song as the engine plays it: the score read as players read
// it (a MIDI file converted first, exactly as tonexlat converts it), played
// by the driver model at its frames, and heard by the emulated chip; or,
// without the chip, the register writes the driver makes, each with its
// frame. A renderer holds everything it needs, its own copy of the score
// included, and keeps no state elsewhere, so renderers may run on many
// threads at once.
#pragma once

#include <cstddef>

#include "base/callctx.h"
#include "base/ints.h"
#include "musin/musread.h"
#include "render/chip.h"
#include "render/genmidi.h"
#include "render/opldriver.h"
#include "tonexlat/tonexlat.h"

constexpr u32 render_rate_min = 1000;
constexpr u32 render_rate_max = 384000;
constexpr u32 render_loops_max = 1000;
// A score is played for at most this many ticks (about 63 years), so that
// every frame number fits 64 bits at any rate.
constexpr u64 render_ticks_max = u64{1} << 48;
// The ring-out after the last score end: until 0.1 s of silence, 10 s at most.
constexpr u32 render_silence_tenths = 1;
constexpr u32 render_ringout_seconds = 10;
// Silence is every sample within this of 0: the emulator's silent channels
// each give off 0 or -1 (a zero of the chip's sign and magnitude), and
// their sum reaches -18 with all of OPL3's channels, about -65 dB.
constexpr int render_silence_level = 18;

struct renderoptions_t {
    opl_options_t driver;
    u32 rate;        // output frames a second (the register log counts at chip_rate)
    u32 loops;       // times the score is played
    bool registers;  // the register log instead of audio
};

// A register write of the log, at its frame of the chip's rate.
using renderwrite_t = tonexlat_render_write;

// The register writes one event makes are fewer than this (a note on of a
// two-voice instrument after releasing every voice makes about 50); the
// start-up writes are fewer too.
constexpr std::size_t render_queue_size = 1024;

struct tonexlat_renderer {
    renderoptions_t options;
    u32 rate;                 // the frames the events are placed at
    genmidi_t bank;
    u8* mus;                  // the score, owned
    std::size_t muslen;
    opldriver_t driver;
    musreader_t reader;
    musread_event_t next;     // the next event to play
    u64 scoreticks;           // of one pass, to its score end
    u64 passtick;             // where the current pass started
    u32 passes;               // passes played to their score end
    bool ended;               // the last score end is played
    u64 endframe;             // of the last score end
    u64 frame;                // the next frame to give
    u64 eventframe;           // of the event being played
    // Audio.
    oplchip_t* chip;
    u64 silentrun;              // silent frames (render_silence_level) since the last sound or write
    u64 silence;              // the silent frames that end the ring-out
    u64 lastframe;            // where the ring-out ends at the latest
    bool done;
    // The register log.
    renderwrite_t* queue;     // render_queue_size writes
    std::size_t queued;
    std::size_t given;
};

// Opens a renderer on the song (MUS, or MIDI converted first) and the bank
// (a GENMIDI lump or a WAD that holds one). Returns TONEXLAT_OK with
// *renderer set, or after saying why: TONEXLAT_INVALID_ARGUMENT (an option
// out of range), TONEXLAT_NOT_AVAILABLE (audio asked of a build without the
// chip), TONEXLAT_NOT_BANK, TONEXLAT_NOT_MIDI, TONEXLAT_CANNOT_CONVERT,
// TONEXLAT_NOT_MUS, TONEXLAT_OUT_OF_MEMORY.
tonexlat_status render_open(callctx_t* cx, const u8* song, std::size_t songlen, const u8* bank,
                            std::size_t banklen, const renderoptions_t* options, tonexlat_renderer** renderer);

// Up to `frames` stereo frames into `samples`; fewer only at the end.
std::size_t render_frames(tonexlat_renderer* r, s16* samples, std::size_t frames);

// Up to `count` register writes; fewer only at the end.
std::size_t render_registers(tonexlat_renderer* r, renderwrite_t* writes, std::size_t count);

// The frame of the last score end.
u64 render_length(const tonexlat_renderer* r);

void render_close(tonexlat_renderer* r);

// The frame at which an event of `tick` is played at `rate` frames a second:
// floor(tick * rate / 140), exactly.
u64 render_frameat(u64 tick, u32 rate);
