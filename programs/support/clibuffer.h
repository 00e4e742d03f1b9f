// Text gathered in one block and written to a stream in large pieces, for
// the commands: a file with millions of dropped events has a remark line
// for each, and a large file's dump some hundred million lines, and the C
// library's bookkeeping for each small write cost more than its bytes.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tonexlat/tonexlat.h"

// The block goes out when the next text would pass `limit`, which starts at
// textbuffer_first_limit and doubles with each write up to the whole block:
// a page the process touches for the first time costs about as much as a
// write, and most runs write a few dozen lines or none.
constexpr std::size_t textbuffer_first_limit = 4096;

struct textbuffer_t {
    char text[1 << 16];
    std::size_t used;
    std::size_t limit;  // 0 until the first text
    std::FILE* stream;
};

// Writes what is gathered to the stream and flushes the stream; errors stay
// on the stream for ferror. The next block may be twice as large.
void textbuffer_flush(textbuffer_t* b);

// Gathers `len` bytes at `text` in the textbuffer_t at `opaque`, in order
// with all before them: a tonexlat_text_fn.
void textbuffer_text(void* opaque, const char* text, std::size_t len);

// The same as a tonexlat_message_fn, for messages of every kind.
void textbuffer_message(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len);
