// The public rendering functions: thin wrappers over src/render.
#include "tonexlat/tonexlat.h"

#include <climits>
#include <cstring>

#include "base/callctx.h"
#include "render/chip.h"
#include "render/render.h"
#include "render/wav.h"

void tonexlat_render_defaults(tonexlat_render_options* options) {
    if (!options) return;
    *options = tonexlat_render_options{};
    options->driver = TONEXLAT_RENDER_LATE;
    options->opl3 = 0;
    options->music_volume = TONEXLAT_RENDER_MUSIC_VOLUME_MAX;
    options->rate = TONEXLAT_RENDER_CHIP_RATE;
    options->loops = 1;
    options->registers = 0;
}

tonexlat_status tonexlat_render_audio(void) { return chip_available() ? TONEXLAT_OK : TONEXLAT_NOT_AVAILABLE; }

// The public options in the library's own terms; a value too large for
// them becomes one that is out of range all the same.
static renderoptions_t ownoptions(const tonexlat_render_options* o) {
    renderoptions_t own{};
    // A C program may store any int in the enumeration; C++ may not read it as one.
    static_assert(sizeof o->driver == sizeof(int));
    int driver;
    std::memcpy(&driver, &o->driver, sizeof driver);
    own.driver.version = static_cast<opl_version_t>(driver);
    own.driver.opl3 = o->opl3 != 0;
    own.driver.musicsetting = o->music_volume <= INT_MAX ? static_cast<int>(o->music_volume) : INT_MAX;
    own.rate = o->rate <= 0xFFFFFFFFul ? static_cast<u32>(o->rate) : 0;
    own.loops = o->loops <= 0xFFFFFFFFul ? static_cast<u32>(o->loops) : 0;
    own.registers = o->registers != 0;
    return own;
}

tonexlat_status tonexlat_render_open(const void* song, size_t song_len, const void* bank, size_t bank_len,
                                     const tonexlat_render_options* options, tonexlat_renderer** renderer,
                                     tonexlat_message_fn message, void* opaque) {
    if (renderer) *renderer = nullptr;
    if ((!song && song_len != 0) || (!bank && bank_len != 0) || !options || !renderer)
        return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    const renderoptions_t own = ownoptions(options);
    const tonexlat_status status = render_open(&cx, static_cast<const u8*>(song), song_len,
                                               static_cast<const u8*>(bank), bank_len, &own, renderer);
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_render_frames(tonexlat_renderer* renderer, short* samples, size_t frames, size_t* got) {
    if (got) *got = 0;
    if (!renderer || (!samples && frames != 0) || !got || renderer->options.registers)
        return TONEXLAT_INVALID_ARGUMENT;
    *got = render_frames(renderer, samples, frames);
    return TONEXLAT_OK;
}

tonexlat_status tonexlat_render_registers(tonexlat_renderer* renderer, tonexlat_render_write* writes, size_t count,
                                          size_t* got) {
    if (got) *got = 0;
    if (!renderer || (!writes && count != 0) || !got || !renderer->options.registers)
        return TONEXLAT_INVALID_ARGUMENT;
    *got = render_registers(renderer, writes, count);
    return TONEXLAT_OK;
}

tonexlat_status tonexlat_render_length(const tonexlat_renderer* renderer, unsigned long long* frames) {
    if (frames) *frames = 0;
    if (!renderer || !frames) return TONEXLAT_INVALID_ARGUMENT;
    *frames = render_length(renderer);
    return TONEXLAT_OK;
}

tonexlat_status tonexlat_render_wav_header(unsigned long rate, unsigned long long frames, unsigned char* header) {
    if (!header || rate < TONEXLAT_RENDER_RATE_MIN || rate > TONEXLAT_RENDER_RATE_MAX)
        return TONEXLAT_INVALID_ARGUMENT;
    if (frames > wav_frames_max) return TONEXLAT_CANNOT_CONVERT;
    wav_header(header, static_cast<u32>(rate), frames);
    return TONEXLAT_OK;
}

void tonexlat_render_close(tonexlat_renderer* renderer) { render_close(renderer); }
