// What one library call works with: the caller's message function, and
// what became of its allocations. Each call has its own, so calls share
// nothing and may run on many threads at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "ints.h"
#include "tonexlat/tonexlat.h"

struct callctx_t {
    tonexlat_text_fn message;  // null: messages are discarded
    void* message_opaque;
    bool outofmemory;          // an allocation failed and was reported
    u64 allocations;           // allocations asked for so far
    u64 failing_allocation;    // tests: this one (counted from 1) fails; 0: none
};

// A context that sends its messages to `message` with `opaque`.
callctx_t callctx_make(tonexlat_text_fn message, void* opaque);

// Delivers one message: the text up to its terminating zero. Inline, so
// that the length of a literal is counted where it is compiled.
inline void say(callctx_t* cx, const char* text) {
    if (cx->message) cx->message(cx->message_opaque, text, std::strlen(text));
}

// Formats text as printf does and gives it to `fn` in one call.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 0)))
#endif
void vtextf(tonexlat_text_fn fn, void* opaque, const char* format, std::va_list args);

// Delivers one message formatted as by printf.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void sayf(callctx_t* cx, const char* format, ...);
