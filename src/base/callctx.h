// What one library call works with: the caller's message function, and
// what became of its allocations. Each call has its own, so calls share
// nothing and may run on many threads at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "base/ints.h"
#include "tonexlat/tonexlat.h"

constexpr std::size_t message_buffer_size = 512;

struct callctx_t {
    tonexlat_message_fn message;  // null: messages are discarded
    void* message_opaque;
    bool outofmemory;          // an allocation failed and was reported
    u64 allocations;           // allocations asked for so far
    u64 failing_allocation;    // tests: this one (counted from 1) fails; 0: none
    // A public call holds each message back until the next one comes, so
    // that the last can be given as the reason when the call fails.
    bool holdlast;
    const char* held;          // the message held back, or null
    std::size_t heldlen;
    char* heldbuffer;          // message_buffer_size bytes for a formatted one
    char* heldcopy;            // a longer formatted one held back, allocated
};

// A context that gives its messages to `message` with `opaque` as they come,
// each a remark.
callctx_t callctx_make(tonexlat_message_fn message, void* opaque);

// A context for one public call: every message is a remark but the last
// one of a failed call, which callctx_finish gives as the reason. `buffer`
// (message_buffer_size bytes) holds a formatted message while it waits.
callctx_t callctx_make_call(tonexlat_message_fn message, void* opaque, char* buffer);

// A context for work done inside another's call, with messages of its own:
// its allocations count on as the outer context's, so that a test can make
// any allocation of the whole call fail. callctx_end_inner gives the count
// back, and marks the outer context when memory ran out inside.
callctx_t callctx_make_inner(const callctx_t* outer, tonexlat_message_fn message, void* opaque);
void callctx_end_inner(callctx_t* outer, const callctx_t* inner);

// Gives the message held back, as the reason when `status` is a failure,
// and returns `status`.
tonexlat_status callctx_finish(callctx_t* cx, tonexlat_status status);

// Gives `len` bytes of a literal at `text` as the next message.
void callctx_say(callctx_t* cx, const char* text, std::size_t len);

// Delivers one message: the text up to its terminating zero, a literal.
// Inline, so that the length of a literal is counted where it is compiled,
// and so that the commonest case of a public call, a remark after a message
// held back that owns no memory, costs no more than the call that gives the
// held one: a file with millions of dropped events has a remark for each.
inline void say(callctx_t* cx, const char* text) {
    const std::size_t len = std::strlen(text);
    if (!cx->message) return;
    if (cx->held && !cx->heldcopy) {
        cx->message(cx->message_opaque, TONEXLAT_REMARK, cx->held, cx->heldlen);
        cx->held = text;
        cx->heldlen = len;
        return;
    }
    callctx_say(cx, text, len);
}

// The decimal digits of a 64-bit number, with its sign.
constexpr std::size_t longest_decimal = 20;

// Writes `value` in decimal at `out` (room for longest_decimal bytes) as
// printf's "%lld" does, without a terminating zero; gives its length.
std::size_t formatdecimal(char* out, long long value);

// Delivers the message of `headlen` bytes at `head`, `value` in decimal and
// `taillen` bytes at `tail`; the whole fits message_buffer_size bytes.
void callctx_saynumber(callctx_t* cx, const char* head, std::size_t headlen, long long value,
                       const char* tail, std::size_t taillen);

// The message of the literal `head`, `value` in decimal and the literal
// `tail`, as sayf with "%i" or "%u" between the two would say it, without
// the cost of formatting.
template <std::size_t H, std::size_t T>
inline void saynumber(callctx_t* cx, const char (&head)[H], long long value, const char (&tail)[T]) {
    static_assert(H - 1 + longest_decimal + T - 1 < message_buffer_size);
    callctx_saynumber(cx, head, H - 1, value, tail, T - 1);
}

// Delivers the message of the `headlen` bytes at `head` and the `len` bytes
// at `text`, as sayf with "%.*s%.*s" would say it, without the cost of
// formatting: a part that names each remark of a call comes this way.
void callctx_saytwo(callctx_t* cx, const char* head, std::size_t headlen, const char* text, std::size_t len);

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
