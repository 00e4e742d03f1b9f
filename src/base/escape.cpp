#include "base/escape.h"

#include <cstdio>

// The length of the UTF-8 sequence at p, with `left` bytes from p on
// (1-4), or 0 when it is not one: overlong forms, surrogates and code
// points above U+10FFFF are refused, as strict decoders refuse them.
static int utf8length(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    int n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(n)) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < n; i++)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// C1 control characters, U+0080 to U+009F: C2 80 to C2 9F.
static bool isc1(const unsigned char* p, int n) { return n == 2 && p[0] == 0xC2 && p[1] <= 0x9F; }

// The bidirectional embeddings and overrides U+202A to U+202E (E2 80 AA to
// E2 80 AE) and isolates U+2066 to U+2069 (E2 81 A6 to E2 81 A9), which
// turn the text after them around on a terminal.
static bool isbidi(const unsigned char* p, int n) {
    if (n != 3 || p[0] != 0xE2) return false;
    return (p[1] == 0x80 && p[2] >= 0xAA && p[2] <= 0xAE) || (p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9);
}

// The code point of the UTF-8 character of `n` bytes at p.
static unsigned codepoint(const unsigned char* p, int n) {
    static const unsigned char leadbits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned code = p[0] & leadbits[n];
    for (int i = 1; i < n; i++) code = code << 6 | (p[i] & 0x3F);
    return code;
}

// A byte of 0x80 to 0x9F on its own, not within a UTF-8 character.
static bool israwc1(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

static void putcode(tonexlat_text_fn put, void* opaque, const char* format, unsigned code) {
    char buf[8];
    const int n = std::snprintf(buf, sizeof buf, format, code);
    put(opaque, buf, static_cast<std::size_t>(n));
}

void escapebytes(const unsigned char* s, std::size_t len, escapeform_t form, tonexlat_text_fn put,
                 void* opaque) {
    const unsigned char* p = s;
    const unsigned char* end = s + len;
    const unsigned char* plain = p;  // the run of bytes that need nothing
    while (p < end) {
        const unsigned char c = *p;
        const int n = utf8length(p, static_cast<std::size_t>(end - p));
        const bool quoted = (c == '\\' && form != escape_line) || (c == '"' && form == escape_json);
        const bool control = c < 0x20 || c == 0x7F || isc1(p, n) || isbidi(p, n);
        const bool passed = n ? !quoted && !control : form == escape_line && !israwc1(c);
        if (passed) {
            p += n ? n : 1;
            continue;
        }
        if (p > plain) put(opaque, reinterpret_cast<const char*>(plain), static_cast<std::size_t>(p - plain));
        if (quoted) {
            const char esc[2] = {'\\', static_cast<char>(c)};
            put(opaque, esc, 2);
        } else if (control) {
            putcode(put, opaque, "\\u%04x", codepoint(p, n));
        } else if (form == escape_json) {
            put(opaque, "\\ufffd", 6);
        } else {
            putcode(put, opaque, "\\x%02x", c);
        }
        p += n ? n : 1;
        plain = p;
    }
    if (p > plain) put(opaque, reinterpret_cast<const char*>(plain), static_cast<std::size_t>(p - plain));
}
