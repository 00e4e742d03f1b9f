// The commands' text buffer: what it is given reaches its stream whole and
// in order, across each of its growing flush points and its block's end, and
// with texts larger than the block.
#include "support/clibuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Everything written to `f` so far.
std::string contents(std::FILE* f) {
    std::string all;
    std::rewind(f);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
    return all;
}

}  // namespace

TEST(TextBuffer, TextsReachTheStreamWholeAndInOrder) {
    constexpr std::size_t block = sizeof(textbuffer_t::text);
    // Short texts past the first flush points and the block's end, one as
    // large as the block and one larger.
    std::vector<std::string> texts;
    // Every length around the pieces a short text is copied in, each byte
    // different from its neighbours.
    for (std::size_t n = 1; n <= 70; n++) {
        std::string t;
        for (std::size_t i = 0; i < n; i++) t += static_cast<char>('A' + (n + i) % 58);
        texts.push_back(t);
    }
    for (int i = 0; i < 3000; i++) texts.push_back("note aftertouch event lost\n");
    std::size_t used = 0;
    for (const std::string& t : texts) used += t.size();
    texts.push_back(std::string(block - used % block, 'a'));
    texts.push_back(std::string(block, 'b'));
    texts.push_back("x\n");
    texts.push_back(std::string(block + 1, 'c'));
    texts.push_back("last\n");

    std::FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    static textbuffer_t b;
    b.used = 0;
    b.stream = f;
    std::string expected;
    for (std::size_t i = 0; i < texts.size(); i++) {
        if (i % 2)
            textbuffer_text(&b, texts[i].data(), texts[i].size());
        else
            textbuffer_message(&b, TONEXLAT_REMARK, texts[i].data(), texts[i].size());
        expected += texts[i];
    }
    EXPECT_LT(contents(f).size(), expected.size()) << "the last texts wait in the block";
    textbuffer_flush(&b);
    EXPECT_EQ(expected, contents(f));
    std::fclose(f);
}
