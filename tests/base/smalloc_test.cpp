#include "base/smalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"

// Larger than any heap can give, but small enough not to wrap in size arithmetic.
constexpr std::size_t impossible = SIZE_MAX / 4;

TEST(CheckedAllocators, ExhaustionSaysTheSiteAndSizeAndReturnsNull) {
    const std::string size = std::to_string(impossible);
    struct {
        const char* what;
        void* (*attempt)(callctx_t*, void*);
        std::string said;
    } cases[] = {
        {"malloc", [](callctx_t* cx, void*) { return s__malloc(cx, impossible, "parsemidi.cpp", 275); },
         "parsemidi.cpp:275: failed on malloc of " + size + " bytes\n"},
        {"calloc", [](callctx_t* cx, void*) { return s__calloc(cx, impossible, "main.cpp", 40); },
         "main.cpp:40: failed on calloc of " + size + " bytes\n"},
        {"realloc",
         [](callctx_t* cx, void* old) { return s__realloc(cx, old, impossible, "convert.cpp", 209); },
         "convert.cpp:209: failed on realloc of " + size + " bytes\n"},
    };
    for (const auto& c : cases) {
        std::string said;
        callctx_t cx = collectinto(&said);
        auto* old = static_cast<char*>(std::malloc(4));
        std::memcpy(old, "abc", 4);
        EXPECT_EQ(nullptr, c.attempt(&cx, old)) << c.what;
        EXPECT_EQ(c.said, said) << c.what;
        EXPECT_TRUE(cx.outofmemory) << c.what;
        // A failed realloc leaves the old block as it was, for the caller to release.
        EXPECT_STREQ("abc", old) << c.what;
        std::free(old);
    }
}

TEST(CheckedAllocators, TheChosenAllocationFailsAndNoOther) {
    std::string said;
    callctx_t cx = collectinto(&said);
    cx.failing_allocation = 3;
    void* a = s__malloc(&cx, 8, "a.cpp", 1);
    void* b = s__calloc(&cx, 8, "b.cpp", 2);
    void* c = s__realloc(&cx, nullptr, 8, "c.cpp", 3);
    void* d = s__malloc(&cx, 8, "d.cpp", 4);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_EQ(nullptr, c);
    EXPECT_NE(nullptr, d);
    EXPECT_EQ("c.cpp:3: failed on realloc of 8 bytes\n", said);
    EXPECT_EQ(4u, cx.allocations);
    std::free(a);
    std::free(b);
    std::free(d);
}

TEST(CheckedAllocators, ZeroByteRequestsAreNotFailures) {
    callctx_t* cx = discard();
    void* a = s__malloc(cx, 0, "t", 1);
    void* b = s__calloc(cx, 0, "t", 2);
    void* c = s__realloc(cx, nullptr, 0, "t", 3);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_NE(nullptr, c);
    EXPECT_FALSE(cx->outofmemory);
    std::free(a);
    std::free(b);
    std::free(c);
}

TEST(CheckedAllocators, ReallocOfNullAllocatesAndReallocKeepsContents) {
    callctx_t* cx = discard();
    auto* p = static_cast<char*>(s__realloc(cx, nullptr, 4, "t", 1));
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(s__realloc(cx, p, 1 << 20, "t", 2));
    EXPECT_STREQ("abc", p);
    auto* z = static_cast<unsigned char*>(s__calloc(cx, 64, "t", 3));
    for (int i = 0; i < 64; i++) EXPECT_EQ(0, z[i]);
    std::free(p);
    std::free(z);
}
