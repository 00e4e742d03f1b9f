// Messages formatted by the library's calls: one call each, the whole text.
#include "callctx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void appendcall(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    static_cast<std::vector<std::string>*>(opaque)->emplace_back(text, len);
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
