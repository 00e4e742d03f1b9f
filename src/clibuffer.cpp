#include "clibuffer.h"

#include <cstring>

// Each text a remark: the copy of one is a few instructions, which calls
// would double.
#if defined(__GNUC__) || defined(__clang__)
#define COPY_INLINE [[gnu::always_inline]] inline
#else
#define COPY_INLINE inline
#endif

void textbuffer_flush(textbuffer_t* b) {
    if (b->used != 0) std::fwrite(b->text, 1, b->used, b->stream);
    std::fflush(b->stream);
    b->used = 0;
}

// Copies `len` bytes: a remark is a few dozen bytes, which two pieces of a
// fixed size, overlapping in the middle, copy faster than a call of memcpy;
// each piece lies within the source's and the destination's bytes, which
// do not overlap.
template <std::size_t piece>
COPY_INLINE static void copyends(char* to, const char* from, std::size_t len) {
    std::memcpy(to, from, piece);
    std::memcpy(to + len - piece, from + len - piece, piece);
}

COPY_INLINE static void copytext(char* to, const char* from, std::size_t len) {
    if (len >= 16 && len <= 32)
        copyends<16>(to, from, len);
    else if (len > 32 && len <= 64)
        copyends<32>(to, from, len);
    else
        std::memcpy(to, from, len);
}

// What does not fit in what is left of the block: a call of its own, so
// that the copy of a text that fits saves no registers.
#if defined(__GNUC__) || defined(__clang__)
[[gnu::noinline]]
#endif
static void overflow(textbuffer_t* b, const char* text, std::size_t len) {
    textbuffer_flush(b);
    if (len > sizeof b->text) {
        std::fwrite(text, 1, len, b->stream);
        return;
    }
    std::memcpy(b->text, text, len);
    b->used = len;
}

COPY_INLINE static void put(textbuffer_t* b, const char* text, std::size_t len) {
    if (len > sizeof b->text - b->used) {
        overflow(b, text, len);
        return;
    }
    copytext(b->text + b->used, text, len);
    b->used += len;
}

void textbuffer_text(void* opaque, const char* text, std::size_t len) {
    put(static_cast<textbuffer_t*>(opaque), text, len);
}

void textbuffer_message(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    put(static_cast<textbuffer_t*>(opaque), text, len);
}
