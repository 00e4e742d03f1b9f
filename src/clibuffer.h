// Text gathered in one block and written to a stream in large pieces, for
// the commands: a file with millions of dropped events has a remark line
// for each, and a large file's dump some hundred million lines, and the C
// library's bookkeeping for each small write cost more than its bytes.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tonexlat/tonexlat.h"

struct textbuffer_t {
    char text[1 << 16];
    std::size_t used;
    std::FILE* stream;
};

// Writes what is gathered to the stream and flushes the stream; errors stay
// on the stream for ferror.
void textbuffer_flush(textbuffer_t* b);

// Gathers `len` bytes at `text` in the textbuffer_t at `opaque`, in order
// with all before them: a tonexlat_text_fn.
void textbuffer_text(void* opaque, const char* text, std::size_t len);

// The same as a tonexlat_message_fn, for messages of every kind.
void textbuffer_message(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len);
