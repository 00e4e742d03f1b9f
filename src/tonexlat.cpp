// The public interface: thin wrappers that give each call its own context.
#include "tonexlat/tonexlat.h"

#include <cstdlib>

#include "callctx.h"
#include "midiwrite.h"
#include "pipeline.h"

#define TONEXLAT_STRINGIFY2(x) #x
#define TONEXLAT_STRINGIFY(x) TONEXLAT_STRINGIFY2(x)

const char* tonexlat_version(void) {
    return TONEXLAT_STRINGIFY(TONEXLAT_VERSION_MAJOR) "." TONEXLAT_STRINGIFY(
        TONEXLAT_VERSION_MINOR) "." TONEXLAT_STRINGIFY(TONEXLAT_VERSION_PATCH);
}

const char* tonexlat_status_text(tonexlat_status status) {
    switch (status) {
    case TONEXLAT_OK: return "converted";
    case TONEXLAT_NOT_MIDI: return "not a well-formed MIDI file";
    case TONEXLAT_CANNOT_CONVERT: return "the song can't be converted to MUS";
    case TONEXLAT_OUT_OF_MEMORY: return "out of memory";
    case TONEXLAT_INVALID_ARGUMENT: return "invalid argument";
    }
    return "unknown status";
}

tonexlat_status tonexlat_convert(const void* midi, size_t midi_len, void** mus, size_t* mus_len,
                                 tonexlat_text_fn message, void* opaque) {
    if (mus) *mus = nullptr;
    if (mus_len) *mus_len = 0;
    if ((!midi && midi_len != 0) || !mus || !mus_len) return TONEXLAT_INVALID_ARGUMENT;
    callctx_t cx = callctx_make(message, opaque);
    u8* out;
    const tonexlat_status status =
        convert_file(&cx, static_cast<const u8*>(midi), midi_len, nullptr, &out, mus_len);
    *mus = out;
    return status;
}

tonexlat_status tonexlat_mus_to_midi(const void* mus, size_t mus_len, void** midi, size_t* midi_len,
                                     tonexlat_text_fn message, void* opaque) {
    if (midi) *midi = nullptr;
    if (midi_len) *midi_len = 0;
    if ((!mus && mus_len != 0) || !midi || !midi_len) return TONEXLAT_INVALID_ARGUMENT;
    callctx_t cx = callctx_make(message, opaque);
    u8* out;
    const tonexlat_status status = mus_to_midi(&cx, static_cast<const u8*>(mus), mus_len, &out, midi_len);
    *midi = out;
    return status;
}

tonexlat_status tonexlat_dump(const void* midi, size_t midi_len, tonexlat_text_fn line,
                              void* line_opaque, tonexlat_text_fn message, void* message_opaque) {
    if ((!midi && midi_len != 0) || !line) return TONEXLAT_INVALID_ARGUMENT;
    callctx_t cx = callctx_make(message, message_opaque);
    return dump_file(&cx, static_cast<const u8*>(midi), midi_len, line, line_opaque);
}

void tonexlat_free(void* block) { std::free(block); }
