// Text from a file or a file name made safe to show: it can't forge a
// line, move a terminal's cursor, retitle its window or break a JSON reader.
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

enum escapeform_t {
    escape_text,  // for people: bytes that are not UTF-8 as \xNN
    escape_json   // inside a JSON string: those bytes as \ufffd, quotes escaped
};

// Gives the `len` bytes at `s` to `put`, in pieces, with backslashes and
// control characters (C0, DEL and C1) escaped as JSON escapes them.
void escapebytes(const unsigned char* s, std::size_t len, escapeform_t form, tonexlat_text_fn put,
                 void* opaque);
