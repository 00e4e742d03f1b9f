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
        const bool quoted = c == '\\' || (c == '"' && form == escape_json);
        const bool control = c < 0x20 || c == 0x7F || isc1(p, n);
        if (n && !quoted && !control) {
            p += n;
            continue;
        }
        if (p > plain) put(opaque, reinterpret_cast<const char*>(plain), static_cast<std::size_t>(p - plain));
        if (quoted) {
            const char esc[2] = {'\\', static_cast<char>(c)};
            put(opaque, esc, 2);
        } else if (control) {
            putcode(put, opaque, "\\u%04x", n == 2 ? p[1] : c);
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
