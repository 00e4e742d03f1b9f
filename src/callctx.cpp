#include "callctx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Longer than any message or dump line the library formats: they hold a few
// numbers and words, or a source file name of the library's own.
constexpr std::size_t message_buffer_size = 512;

callctx_t callctx_make(tonexlat_text_fn message, void* opaque) {
    callctx_t cx{};
    cx.message = message;
    cx.message_opaque = opaque;
    return cx;
}

void vtextf(tonexlat_text_fn fn, void* opaque, const char* format, std::va_list args) {
    char text[message_buffer_size];
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
        fn(opaque, text, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // Only a command's message that names a long file gets here.
        auto* big = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (big) {
            std::vsnprintf(big, static_cast<std::size_t>(n) + 1, format, again);
            fn(opaque, big, static_cast<std::size_t>(n));
            std::free(big);
        } else {
            fn(opaque, text, sizeof text - 1);
        }
    }
    va_end(again);
}

void sayf(callctx_t* cx, const char* format, ...) {
    if (!cx->message) return;
    std::va_list args;
    va_start(args, format);
    vtextf(cx->message, cx->message_opaque, format, args);
    va_end(args);
}
