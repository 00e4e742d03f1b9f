#include "base/callctx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

callctx_t callctx_make(tonexlat_message_fn message, void* opaque) {
    callctx_t cx{};
    cx.message = message;
    cx.message_opaque = opaque;
    return cx;
}

callctx_t callctx_make_call(tonexlat_message_fn message, void* opaque, char* buffer) {
    callctx_t cx = callctx_make(message, opaque);
    cx.holdlast = message != nullptr;
    cx.heldbuffer = buffer;
    return cx;
}

callctx_t callctx_make_inner(const callctx_t* outer, tonexlat_message_fn message, void* opaque) {
    callctx_t cx = callctx_make(message, opaque);
    cx.allocations = outer->allocations;
    cx.failing_allocation = outer->failing_allocation;
    return cx;
}

void callctx_end_inner(callctx_t* outer, const callctx_t* inner) {
    outer->allocations = inner->allocations;
    outer->outofmemory = outer->outofmemory || inner->outofmemory;
}

static void giveheld(callctx_t* cx, tonexlat_message_kind kind) {
    if (!cx->held) return;
    cx->message(cx->message_opaque, kind, cx->held, cx->heldlen);
    cx->held = nullptr;
    if (cx->heldcopy) {
        std::free(cx->heldcopy);
        cx->heldcopy = nullptr;
    }
}

tonexlat_status callctx_finish(callctx_t* cx, tonexlat_status status) {
    giveheld(cx, status == TONEXLAT_OK ? TONEXLAT_REMARK : TONEXLAT_REASON);
    return status;
}

void callctx_say(callctx_t* cx, const char* text, std::size_t len) {
    if (!cx->message) return;
    if (!cx->holdlast) {
        cx->message(cx->message_opaque, TONEXLAT_REMARK, text, len);
        return;
    }
    giveheld(cx, TONEXLAT_REMARK);
    cx->held = text;
    cx->heldlen = len;
}

// Formats into `text` (message_buffer_size bytes), or into a new block when
// the text is longer; gives the text's length, or -1 on a formatting error.
// *big is the new block (null when `text` was enough).
#if defined(__GNUC__)
__attribute__((format(printf, 3, 0)))
#endif
static int formatinto(char* text, char** big, const char* format, std::va_list args) {
    *big = nullptr;
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, message_buffer_size, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) >= message_buffer_size) {
        // Only a command's message that names a long file gets here.
        *big = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (*big) std::vsnprintf(*big, static_cast<std::size_t>(n) + 1, format, again);
    }
    va_end(again);
    return n;
}

void vtextf(tonexlat_text_fn fn, void* opaque, const char* format, std::va_list args) {
    char text[message_buffer_size];
    char* big;
    const int n = formatinto(text, &big, format, args);
    if (n < 0) return;
    if (big)
        fn(opaque, big, static_cast<std::size_t>(n));
    else
        fn(opaque, text, std::min(static_cast<std::size_t>(n), message_buffer_size - 1));
    std::free(big);
}

// Where a formatted message is written: the buffer of a held message, which
// the held one before it is given first to free, or `local`.
static char* formatbuffer(callctx_t* cx, char* local) {
    if (!cx->holdlast) return local;
    giveheld(cx, TONEXLAT_REMARK);
    return cx->heldbuffer;
}

// Gives the `len` bytes formatted at `text`, which is `big` when that is
// not null (a block to release once the message is no longer held).
static void giveformatted(callctx_t* cx, char* text, std::size_t len, char* big) {
    if (!cx->holdlast) {
        cx->message(cx->message_opaque, TONEXLAT_REMARK, text, len);
    } else {
        cx->held = text;
        cx->heldlen = len;
        cx->heldcopy = big;
        return;
    }
    std::free(big);
}

void sayf(callctx_t* cx, const char* format, ...) {
    if (!cx->message) return;
    char local[message_buffer_size];
    char* text = formatbuffer(cx, local);
    char* big;
    std::va_list args;
    va_start(args, format);
    const int n = formatinto(text, &big, format, args);
    va_end(args);
    if (n < 0) return;
    const std::size_t len = big ? static_cast<std::size_t>(n)
                                : std::min(static_cast<std::size_t>(n), message_buffer_size - 1);
    giveformatted(cx, big ? big : text, len, big);
}

std::size_t formatdecimal(char* out, long long value) {
    char digits[longest_decimal];
    std::size_t first = sizeof digits;
    // The magnitude as unsigned, so that the most negative value has one too.
    unsigned long long rest = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                        : static_cast<unsigned long long>(value);
    do {
        digits[--first] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest);
    if (value < 0) digits[--first] = '-';
    const std::size_t len = sizeof digits - first;
    std::memcpy(out, digits + first, len);
    return len;
}

void callctx_saynumber(callctx_t* cx, const char* head, std::size_t headlen, long long value,
                       const char* tail, std::size_t taillen) {
    if (!cx->message) return;
    char local[message_buffer_size];
    char* text = formatbuffer(cx, local);
    std::memcpy(text, head, headlen);
    const std::size_t numberlen = formatdecimal(text + headlen, value);
    std::memcpy(text + headlen + numberlen, tail, taillen);
    giveformatted(cx, text, headlen + numberlen + taillen, nullptr);
}

void callctx_saytwo(callctx_t* cx, const char* head, std::size_t headlen, const char* text, std::size_t len) {
    if (!cx->message) return;
    if (headlen + len >= message_buffer_size) {
        sayf(cx, "%.*s%.*s", static_cast<int>(headlen), head, static_cast<int>(len), text);
        return;
    }
    char local[message_buffer_size];
    char* buffer = formatbuffer(cx, local);
    std::memcpy(buffer, head, headlen);
    std::memcpy(buffer + headlen, text, len);
    giveformatted(cx, buffer, headlen + len, nullptr);
}
