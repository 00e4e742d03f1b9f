// A call's messages: gathered in a block for the command, numbered ones
// built without printf, and held back by a public call.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "callctx.h"
#include "messages.h"

namespace {

// What a gather's drain was given, piece by piece.
void appendpiece(void* opaque, const char* text, std::size_t len) {
    static_cast<std::vector<std::string>*>(opaque)->push_back(std::string(text, len));
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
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

TEST(Gather, MessagesLeaveInOrderInPiecesNoLargerThanTheBlock) {
    // An 8-byte block: messages that fit what is left, that fill it exactly,
    // that need a fresh block, and that are larger than any block.
    const std::vector<std::string> messages = {"abc\n", "defg\n", "hi\n",     "12345678",
                                               "x\n",   "a message longer than the block\n",
                                               "yz\n",  "0123456789abcdef"};
    char block[8];
    std::vector<std::string> pieces;
    textgather_t g{block, sizeof block, 0, appendpiece, &pieces};
    callctx_t cx = callctx_make_gather(&g);
    for (const std::string& m : messages) callctx_say(&cx, m.data(), m.size());
    gather_flush(&g);
    gather_flush(&g);  // nothing left: no empty piece

    std::string all;
    for (const std::string& m : messages) all += m;
    EXPECT_EQ(all, joined(pieces));
    EXPECT_EQ((std::vector<std::string>{"abc\n", "defg\nhi\n", "12345678", "x\n",
                                        "a message longer than the block\n", "yz\n",
                                        "0123456789abcdef"}),
              pieces);
}

TEST(Gather, LiteralsNumbersAndFormattedTextGoToTheBlock) {
    char block[128];
    std::vector<std::string> pieces;
    textgather_t g{block, sizeof block, 0, appendpiece, &pieces};
    callctx_t cx = callctx_make_gather(&g);
    say(&cx, "note aftertouch event lost\n");
    saynumber(&cx, "don't know how to translate controller event ", 85, "\n");
    sayf(&cx, "failed to load %s\n", "song.mid");
    EXPECT_TRUE(pieces.empty()) << "drained before the block was full";
    gather_flush(&g);
    EXPECT_EQ("note aftertouch event lost\n"
              "don't know how to translate controller event 85\n"
              "failed to load song.mid\n",
              joined(pieces));
}

TEST(SayNumber, DecimalTextAsPrintfGivesItInEveryKindOfContext) {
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
        std::string plain;
        callctx_t direct = collectinto(&plain);
        saynumber(&direct, "length ", c.value, " (not 3)\n");
        EXPECT_EQ(c.text, plain) << c.value;

        char block[128];
        std::vector<std::string> pieces;
        textgather_t g{block, sizeof block, 0, appendpiece, &pieces};
        callctx_t gathered = callctx_make_gather(&g);
        saynumber(&gathered, "length ", c.value, " (not 3)\n");
        gather_flush(&g);
        EXPECT_EQ(c.text, joined(pieces)) << c.value;
    }
}

TEST(SayNumber, AHeldNumberedMessageIsGivenWholeAsRemarkOrReason) {
    // A public call holds each message until the next comes, in its own
    // buffer: a numbered one must survive there until it is given.
    for (const tonexlat_status status : {TONEXLAT_OK, TONEXLAT_CANNOT_CONVERT}) {
        std::vector<kindedmessage> said;
        char held[message_buffer_size];
        callctx_t cx = callctx_make_call(appendkinded, &said, held);
        saynumber(&cx, "don't know how to translate controller event ", 3, "\n");
        say(&cx, "note aftertouch event lost\n");
        saynumber(&cx, "convert_midi: can't render mode ", 2, "\n");
        EXPECT_EQ(status, callctx_finish(&cx, status));
        ASSERT_EQ(3u, said.size());
        EXPECT_EQ("don't know how to translate controller event 3\n", said[0].text);
        EXPECT_EQ(TONEXLAT_REMARK, said[0].kind);
        EXPECT_EQ("note aftertouch event lost\n", said[1].text);
        EXPECT_EQ(TONEXLAT_REMARK, said[1].kind);
        EXPECT_EQ("convert_midi: can't render mode 2\n", said[2].text);
        EXPECT_EQ(status == TONEXLAT_OK ? TONEXLAT_REMARK : TONEXLAT_REASON, said[2].kind);
    }
}
