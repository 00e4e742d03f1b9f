// Escaping text from a file or a file name: for a line of a message or a
// dump only what acts on a terminal or ends the line; the bidirectional
// overrides in every form. (The checker's report tests the text and JSON
// forms on file names.)
#include "base/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "tonexlat/tonexlat.h"

namespace {

void append(void* opaque, const char* text, std::size_t len) { static_cast<std::string*>(opaque)->append(text, len); }

std::string escaped(const std::string& s, escapeform_t form) {
    std::string out;
    escapebytes(reinterpret_cast<const unsigned char*>(s.data()), s.size(), form, append, &out);
    return out;
}

}  // namespace

TEST(Escape, ALineKeepsOrdinaryTextAndEscapesWhatActsOnATerminal) {
    const struct {
        const char* what;
        std::string text;
        std::string line;
    } cases[] = {
        {"plain ASCII, backslashes and quotes", "C:\\midi\\\"a b\".mid ~", "C:\\midi\\\"a b\".mid ~"},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
        {"Latin-1 and Shift-JIS bytes that are not UTF-8", "\xa9 1994 \xe9t\xe9 \x83\x41", "\xa9 1994 \xe9t\xe9 \\x83A"},
        {"a terminal's title and a clear screen", "\x1b]0;owned\x07\x1b[2J", "\\u001b]0;owned\\u0007\\u001b[2J"},
        {"line ends, a tab, bytes 01 and 1F, DEL", "a\nb\r\t\x01\x1f\x7f", "a\\u000ab\\u000d\\u0009\\u0001\\u001f\\u007f"},
        {"C1 controls U+0080, U+009B, U+009F", "\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009b\\u009f"},
        {"C1 bytes on their own", "\x80\x9b\x9f", "\\x80\\x9b\\x9f"},
        {"a C1 byte after a cut sequence", "\xe2\x80\x41\xe2\x9b", "\xe2\\x80\x41\xe2\\x9b"},
        {"U+00A0 and U+00FF stay", "\xc2\xa0\xc3\xbf", "\xc2\xa0\xc3\xbf"},
        {"overrides U+202A, U+202E", "\xe2\x80\xaa" "abc\xe2\x80\xae", "\\u202aabc\\u202e"},
        {"isolates U+2066, U+2069", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        {"neighbours U+2029, U+202F, U+2065, U+206A stay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"zero bytes", std::string("a\0b", 3), "a\\u0000b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line, escaped(c.text, escape_line)) << c.what;
        std::string viaapi;
        EXPECT_EQ(TONEXLAT_OK, tonexlat_escape(c.text.data(), c.text.size(), append, &viaapi)) << c.what;
        EXPECT_EQ(c.line, viaapi) << c.what;
    }
}

TEST(Escape, TheOverridesAreEscapedInTheCheckersFormsToo) {
    const std::string turned = "a\xe2\x80\xaez\xe2\x81\xa7";
    EXPECT_EQ("a\\u202ez\\u2067", escaped(turned, escape_text));
    EXPECT_EQ("a\\u202ez\\u2067", escaped(turned, escape_json));
}

TEST(Escape, ThePublicCallRefusesNullPointers) {
    std::string out;
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_escape(nullptr, 1, append, &out));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_escape("a", 1, nullptr, &out));
    EXPECT_EQ(TONEXLAT_OK, tonexlat_escape(nullptr, 0, append, &out));
    EXPECT_EQ("", out);
}
