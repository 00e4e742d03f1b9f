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
    if (b->limit == 0)
        b->limit = textbuffer_first_limit;
    else if (b->limit < sizeof b->text)
        b->limit *= 2;
}

// Copies `len` bytes in two pieces of a fixed size, overlapping in the
// middle; each lies within the source's and the destination's bytes,
// which do not overlap.
template <std::size_t piece>
COPY_INLINE static void copyends(char* to, const char* from, std::size_t len) {
    std::memcpy(to, from, piece);
    std::memcpy(to + len - piece, from + len - piece, piece);
}

// A text of any length: a call of its own, so that the copy of a remark
// needs no registers saved.
#if defined(__GNUC__) || defined(__clang__)
[[gnu::noinline]]
#endif
static void putother(textbuffer_t* b, const char* text, std::size_t len) {
    if (len > b->limit - b->used) {
        textbuffer_flush(b);
        if (len > b->limit) {
            std::fwrite(text, 1, len, b->stream);
            return;
        }
    }
    std::memcpy(b->text + b->used, text, len);
    b->used += len;
}

// A remark of a few dozen bytes that fits is copied in two pieces of a fixed
// size, faster than by a call of memcpy.
COPY_INLINE static void put(textbuffer_t* b, const char* text, std::size_t len) {
    constexpr std::size_t least = 16, most = 64;
    const std::size_t used = b->used;
    if (len < least || len > most || len > b->limit - used) {
        putother(b, text, len);
        return;
    }
    if (len <= 2 * least)
        copyends<least>(b->text + used, text, len);
    else
        copyends<2 * least>(b->text + used, text, len);
    b->used = used + len;
}

void textbuffer_text(void* opaque, const char* text, std::size_t len) {
    put(static_cast<textbuffer_t*>(opaque), text, len);
}

void textbuffer_message(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    put(static_cast<textbuffer_t*>(opaque), text, len);
}
