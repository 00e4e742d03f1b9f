// Text from a file or a file name made safe to show: it can't forge a
// line, move a terminal's cursor, retitle its window, turn the text after
// it around or break a JSON reader.
#pragma once

#include <cstddef>

#include "tonexlat/tonexlat.h"

enum escapeform_t {
    escape_text,  // for people: bytes that are not UTF-8 as \xNN
    escape_json,  // inside a JSON string: those bytes as \ufffd, quotes escaped
    // Inside a line of a message or a dump: only what acts on a terminal or
    // ends the line; every other byte, backslashes and bytes that are not
    // UTF-8 among them, as it is, so that the lines of ordinary files stay
    // as they were. A byte of 0x80 to 0x9F that is no part of a UTF-8
    // character, a C1 control on an 8-bit terminal, is \xNN.
    escape_line
};

// Gives the `len` bytes at `s` to `put`, in pieces, with control
// characters (C0, DEL and C1) and the bidirectional overrides (U+202A to
// U+202E, U+2066 to U+2069) escaped as JSON escapes them, and in the text
// and JSON forms backslashes too.
void escapebytes(const unsigned char* s, std::size_t len, escapeform_t form, tonexlat_text_fn put,
                 void* opaque);
