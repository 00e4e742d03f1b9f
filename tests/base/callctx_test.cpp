// Messages formatted by the library's calls: one call each, the whole text;
// numbered ones and those of two pieces built without printf; held back by
// a public call.
#include "base/callctx.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

void appendcall(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    static_cast<std::vector<std::string>*>(opaque)->emplace_back(text, len);
}

// Each message with its kind, as a public call gives them.
struct kindedmessage {
    tonexlat_message_kind kind;
    std::string text;
};

void appendkinded(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len) {
    static_cast<std::vector<kindedmessage>*>(opaque)->push_back({kind, std::string(text, len)});
}

}  // namespace

TEST(Messages, FormattedMessagesAroundTheBufferSizeKeepTheirLineEnd) {
    // The formatting buffer holds message_buffer_size bytes with the
    // terminating zero; a longer message is formatted again in a block of
    // its own size. Given as it comes, and held back as a call's last.
    for (std::size_t total : {message_buffer_size - 2, message_buffer_size - 1, message_buffer_size,
                              message_buffer_size + 1, std::size_t{4000}}) {
        const std::string name(total - 3, 'n');
        std::vector<std::string> said, held;
        callctx_t cx = callctx_make(appendcall, &said);
        sayf(&cx, "%s %c\n", name.c_str(), 'x');
        EXPECT_EQ(std::vector<std::string>{name + " x\n"}, said) << total;

        char buffer[message_buffer_size];
        callctx_t call = callctx_make_call(appendcall, &held, buffer);
        sayf(&call, "%s %c\n", name.c_str(), 'x');
        callctx_finish(&call, TONEXLAT_NOT_MIDI);
        EXPECT_EQ(std::vector<std::string>{name + " x\n"}, held) << total;
    }
}

TEST(SayNumber, DecimalTextAsPrintfGivesIt) {
    const struct {
        long long value;
        const char* text;
    } cases[] = {
        {0, "length 0 (not 3)\n"},
        {7, "length 7 (not 3)\n"},
        {-1, "length -1 (not 3)\n"},
        {4294967295LL, "length 4294967295 (not 3)\n"},
        {LLONG_MAX, "length 9223372036854775807 (not 3)\n"},
        {LLONG_MIN, "length -9223372036854775808 (not 3)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> said, held;
        callctx_t direct = callctx_make(appendcall, &said);
        saynumber(&direct, "length ", c.value, " (not 3)\n");
        EXPECT_EQ(std::vector<std::string>{c.text}, said) << c.value;

        char buffer[message_buffer_size];
        callctx_t call = callctx_make_call(appendcall, &held, buffer);
        saynumber(&call, "length ", c.value, " (not 3)\n");
        callctx_finish(&call, TONEXLAT_OK);
        EXPECT_EQ(std::vector<std::string>{c.text}, held) << c.value;
    }
}

TEST(HeldMessages, EachIsGivenWholeInOrderAndTheLastAsTheReason) {
    // A public call holds each message until the next comes: a literal, a
    // numbered one in the call's buffer, a long formatted one in a block of
    // its own, each followed by a literal that gives it.
    const std::string name(600, 'n');
    for (const tonexlat_status status : {TONEXLAT_OK, TONEXLAT_CANNOT_CONVERT}) {
        std::vector<kindedmessage> said;
        char held[message_buffer_size];
        callctx_t cx = callctx_make_call(appendkinded, &said, held);
        saynumber(&cx, "don't know how to translate controller event ", 3, "\n");
        say(&cx, "note aftertouch event lost\n");
        sayf(&cx, "failed to load %s\n", name.c_str());
        say(&cx, "note aftertouch event lost\n");
        saynumber(&cx, "convert_midi: can't render mode ", 2, "\n");
        EXPECT_EQ(status, callctx_finish(&cx, status));
        const std::vector<std::string> texts = {
            "don't know how to translate controller event 3\n", "note aftertouch event lost\n",
            "failed to load " + name + "\n", "note aftertouch event lost\n",
            "convert_midi: can't render mode 2\n"};
        ASSERT_EQ(texts.size(), said.size());
        for (std::size_t i = 0; i < texts.size(); i++) {
            EXPECT_EQ(texts[i], said[i].text) << i;
            const bool reason = i + 1 == texts.size() && status != TONEXLAT_OK;
            EXPECT_EQ(reason ? TONEXLAT_REASON : TONEXLAT_REMARK, said[i].kind) << i;
        }
    }
}

TEST(SayTwo, TwoPiecesAsOneMessageAroundTheBufferSize) {
    // Given as they come, and held back by a public call while others
    // follow; past the buffer, formatted in a block of their own.
    for (std::size_t total : {std::size_t{9}, message_buffer_size - 1, message_buffer_size, std::size_t{4000}}) {
        const std::string text(total - 8, 't');
        std::vector<std::string> said;
        callctx_t cx = callctx_make(appendcall, &said);
        callctx_saytwo(&cx, "D_E1M1: ", 8, text.data(), text.size());
        EXPECT_EQ(std::vector<std::string>{"D_E1M1: " + text}, said) << total;

        std::vector<kindedmessage> held;
        char buffer[message_buffer_size];
        callctx_t call = callctx_make_call(appendkinded, &held, buffer);
        callctx_saytwo(&call, "D_E1M1: ", 8, text.data(), text.size());
        callctx_saytwo(&call, "D_E1M2: ", 8, "x\n", 2);
        callctx_saytwo(&call, "", 0, text.data(), text.size());
        EXPECT_EQ(TONEXLAT_NOT_MIDI, callctx_finish(&call, TONEXLAT_NOT_MIDI));
        ASSERT_EQ(3u, held.size()) << total;
        EXPECT_EQ("D_E1M1: " + text, held[0].text) << total;
        EXPECT_EQ("D_E1M2: x\n", held[1].text);
        EXPECT_EQ(text, held[2].text) << total;
        EXPECT_EQ(TONEXLAT_REASON, held[2].kind);
    }
}
