// The public interface: thin wrappers that give each call its own context.
#include "tonexlat/tonexlat.h"

#include <cstdlib>

#include "callctx.h"
#include "musformat.h"
#include "pipeline.h"

// Each entry point clears its outputs, rejects bad arguments, then hands the work to the
// conversion, dump or check code. Conversions and dumps run inside a context built on the caller's
// message function and a local buffer, and end by passing their status through callctx_finish. The
// two report functions need no context: a printer feeds lines to appendline, which grows one heap
// block, and givereport then either hands that block to the caller or frees it. No state is kept
// between calls.
#define TONEXLAT_STRINGIFY2(x) #x
// The extra level makes the preprocessor expand the argument before # quotes it. Used directly,
// TONEXLAT_STRINGIFY2 would yield the version macro's name instead of its value.
#define TONEXLAT_STRINGIFY(x) TONEXLAT_STRINGIFY2(x)

const char* tonexlat_version(void) {
    // Adjacent literals join at compile time, so 1, 2 and 3 give "1.2.3". The string is static and
    // must not be freed.
    return TONEXLAT_STRINGIFY(TONEXLAT_VERSION_MAJOR) "." TONEXLAT_STRINGIFY(
        TONEXLAT_VERSION_MINOR) "." TONEXLAT_STRINGIFY(TONEXLAT_VERSION_PATCH);
}

const char* tonexlat_status_text(tonexlat_status status) {
    switch (status) {
    case TONEXLAT_OK: return "success";
    case TONEXLAT_NOT_MIDI: return "not a well-formed MIDI file";
    case TONEXLAT_CANNOT_CONVERT: return "the song can't be converted to MUS";
    case TONEXLAT_OUT_OF_MEMORY: return "out of memory";
    case TONEXLAT_INVALID_ARGUMENT: return "invalid argument";
    case TONEXLAT_NOT_MUS: return "not a readable MUS file";
    }
    // Reached only by a value outside the cases above, which a C caller can pass as a plain
    // integer.
    return "unknown status";
}

tonexlat_status tonexlat_convert(const void* midi, size_t midi_len, void** mus, size_t* mus_len,
                                 tonexlat_message_fn message, void* opaque) {
    if (mus) *mus = nullptr;
    if (mus_len) *mus_len = 0;
    // A null input is accepted when its length is 0. The outputs were cleared first, so a rejected
    // call still leaves those it was given null and 0.
    if ((!midi && midi_len != 0) || !mus || !mus_len) return TONEXLAT_INVALID_ARGUMENT;
    // The context is given this buffer, so it must stay in scope until callctx_finish has run.
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    u8* out;
    const tonexlat_status status =
        convert_file(&cx, static_cast<const u8*>(midi), midi_len, nullptr, &out, mus_len);
    *mus = out;
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_dump(const void* data, size_t len, tonexlat_text_fn line,
                              void* line_opaque, tonexlat_message_fn message, void* message_opaque) {
    if ((!data && len != 0) || !line) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, message_opaque, held);
    const auto* bytes = static_cast<const u8*>(data);
    // Whatever ismusfile doesn't recognise takes the MIDI path, including empty input.
    const tonexlat_status status = ismusfile(bytes, len)
                                       ? dump_mus_file(&cx, bytes, len, line, line_opaque)
                                       : dump_file(&cx, bytes, len, line, line_opaque);
    return callctx_finish(&cx, status);
}

void tonexlat_free(void* block) { std::free(block); }
