// The public interface: thin wrappers that give each call its own context.
#include "tonexlat/tonexlat.h"

#include <cstdlib>
#include <cstring>

#include "base/callctx.h"
#include "base/escape.h"
#include "check/checkprint.h"
#include "midiout/midiwrite.h"
#include "base/musformat.h"
#include "musout/pipeline.h"
#include "check/songcheck.h"

#define TONEXLAT_STRINGIFY2(x) #x
#define TONEXLAT_STRINGIFY(x) TONEXLAT_STRINGIFY2(x)

const char* tonexlat_version(void) {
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
    case TONEXLAT_NOT_WAD: return "not a readable WAD file";
    case TONEXLAT_NOT_BANK: return "not an instrument bank";
    case TONEXLAT_NOT_AVAILABLE: return "not in this build";
    }
    return "unknown status";
}

tonexlat_status tonexlat_convert(const void* midi, size_t midi_len, void** mus, size_t* mus_len,
                                 tonexlat_message_fn message, void* opaque) {
    if (mus) *mus = nullptr;
    if (mus_len) *mus_len = 0;
    if ((!midi && midi_len != 0) || !mus || !mus_len) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    u8* out;
    const tonexlat_status status =
        convert_file(&cx, static_cast<const u8*>(midi), midi_len, nullptr, &out, mus_len);
    *mus = out;
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_mus_to_midi(const void* mus, size_t mus_len, void** midi, size_t* midi_len,
                                     tonexlat_message_fn message, void* opaque) {
    if (midi) *midi = nullptr;
    if (midi_len) *midi_len = 0;
    if ((!mus && mus_len != 0) || !midi || !midi_len) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, opaque, held);
    u8* out;
    const tonexlat_status status = mus_to_midi(&cx, static_cast<const u8*>(mus), mus_len, &out, midi_len);
    *midi = out;
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_dump(const void* data, size_t len, tonexlat_text_fn line,
                              void* line_opaque, tonexlat_message_fn message, void* message_opaque) {
    if ((!data && len != 0) || !line) return TONEXLAT_INVALID_ARGUMENT;
    char held[message_buffer_size];
    callctx_t cx = callctx_make_call(message, message_opaque, held);
    const auto* bytes = static_cast<const u8*>(data);
    const tonexlat_status status = ismusfile(bytes, len)
                                       ? dump_mus_file(&cx, bytes, len, line, line_opaque)
                                       : dump_file(&cx, bytes, len, line, line_opaque);
    return callctx_finish(&cx, status);
}

tonexlat_status tonexlat_check(const void* data, size_t len, tonexlat_check_result** result) {
    if (result) *result = nullptr;
    if ((!data && len != 0) || !result) return TONEXLAT_INVALID_ARGUMENT;
    callctx_t cx = callctx_make(nullptr, nullptr);
    return checksong(&cx, static_cast<const u8*>(data), len, TONEXLAT_RENDER_LATE, true, result);
}

tonexlat_status tonexlat_check_driver(const void* data, size_t len, tonexlat_render_driver driver,
                                      tonexlat_check_result** result) {
    if (result) *result = nullptr;
    // A C program may pass any int; C++ may not read it as the enumeration.
    int version;
    std::memcpy(&version, &driver, sizeof version);
    if ((!data && len != 0) || !result || version < TONEXLAT_RENDER_LATE || version > TONEXLAT_RENDER_FIRST)
        return TONEXLAT_INVALID_ARGUMENT;
    callctx_t cx = callctx_make(nullptr, nullptr);
    return checksong(&cx, static_cast<const u8*>(data), len, version, false, result);
}

// A report collected line by line into one block with a zero byte after it.
struct reporttext_t {
    char* text;
    std::size_t len;
    std::size_t cap;
    bool outofmemory;
};

static void appendline(void* opaque, const char* line, std::size_t len) {
    auto* t = static_cast<reporttext_t*>(opaque);
    if (t->outofmemory) return;
    if (t->len + len + 1 > t->cap) {
        std::size_t cap = t->cap ? t->cap * 2 : 1024;
        while (cap < t->len + len + 1) cap *= 2;
        auto* grown = static_cast<char*>(std::realloc(t->text, cap));
        if (!grown) {
            t->outofmemory = true;
            return;
        }
        t->text = grown;
        t->cap = cap;
    }
    std::memcpy(t->text + t->len, line, len);
    t->len += len;
    t->text[t->len] = 0;
}

static tonexlat_status givereport(bool printed, reporttext_t* t, char** text, size_t* text_len) {
    if (!printed || t->outofmemory || !t->text) {
        std::free(t->text);
        return TONEXLAT_OUT_OF_MEMORY;
    }
    *text = t->text;
    *text_len = t->len;
    return TONEXLAT_OK;
}

static bool knownformat(tonexlat_check_format format) {
    return format == TONEXLAT_CHECK_TEXT || format == TONEXLAT_CHECK_JSON;
}

tonexlat_status tonexlat_check_report(const tonexlat_check_result* result, const char* name,
                                      tonexlat_check_format format, char** text, size_t* text_len) {
    if (text) *text = nullptr;
    if (text_len) *text_len = 0;
    if (!result || !name || !text || !text_len || !knownformat(format)) return TONEXLAT_INVALID_ARGUMENT;
    reporttext_t t{};
    const bool printed = format == TONEXLAT_CHECK_JSON ? print_check_json(name, result, appendline, &t)
                                                       : print_check_text(name, result, appendline, &t);
    return givereport(printed, &t, text, text_len);
}

tonexlat_status tonexlat_check_unreadable(const char* name, const char* reason, tonexlat_check_format format,
                                          char** text, size_t* text_len) {
    if (text) *text = nullptr;
    if (text_len) *text_len = 0;
    if (!name || !reason || !text || !text_len || !knownformat(format)) return TONEXLAT_INVALID_ARGUMENT;
    reporttext_t t{};
    const bool printed = format == TONEXLAT_CHECK_JSON ? print_unreadable_json(name, reason, appendline, &t)
                                                       : print_unreadable_text(name, reason, appendline, &t);
    return givereport(printed, &t, text, text_len);
}

tonexlat_status tonexlat_escape(const void* text, size_t len, tonexlat_text_fn put, void* opaque) {
    if ((!text && len != 0) || !put) return TONEXLAT_INVALID_ARGUMENT;
    escapebytes(static_cast<const unsigned char*>(text), len, escape_line, put, opaque);
    return TONEXLAT_OK;
}

void tonexlat_free(void* block) { std::free(block); }
