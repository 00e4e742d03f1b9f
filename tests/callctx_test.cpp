// Messages formatted by the library's calls: one call each, the whole text.
#include "callctx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void appendcall(void* opaque, const char* text, std::size_t len) {
    static_cast<std::vector<std::string>*>(opaque)->emplace_back(text, len);
}

}  // namespace

TEST(Messages, FormattedMessagesAroundTheBufferSizeKeepTheirLineEnd) {
    // The formatting buffer holds 512 bytes with the terminating zero; a
    // longer message is formatted again in a block of its own size.
    for (std::size_t total : {510u, 511u, 512u, 513u, 4000u}) {
        const std::string name(total - 3, 'n');
        std::vector<std::string> said;
        callctx_t cx = callctx_make(appendcall, &said);
        sayf(&cx, "%s %c\n", name.c_str(), 'x');
        EXPECT_EQ(std::vector<std::string>{name + " x\n"}, said) << total;
    }
}
