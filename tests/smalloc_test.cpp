#include "smalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Larger than any heap can give, but small enough not to wrap in size arithmetic.
// (The sanitizer build prints a warning of its own first, hence no ^ below.)
constexpr std::size_t impossible = SIZE_MAX / 4;

TEST(CheckedAllocators, ExhaustionPrintsTheSiteAndSizeAndExitsWithStatus1) {
    const std::string size = std::to_string(impossible);
    EXPECT_EXIT(s__malloc(impossible, "parsemidi.cpp", 275), testing::ExitedWithCode(1),
                "parsemidi.cpp:275: failed on malloc of " + size + " bytes\n$");
    EXPECT_EXIT(s__calloc(impossible, "main.cpp", 40), testing::ExitedWithCode(1),
                "main.cpp:40: failed on calloc of " + size + " bytes\n$");
    void* block = s__malloc(16, "here", 1);
    EXPECT_EXIT(s__realloc(block, impossible, "convert.cpp", 209), testing::ExitedWithCode(1),
                "convert.cpp:209: failed on realloc of " + size + " bytes\n$");
    std::free(block);
}

TEST(CheckedAllocators, ZeroByteRequestsAreNotFailures) {
    void* a = s__malloc(0, "t", 1);
    void* b = s__calloc(0, "t", 2);
    void* c = s__realloc(nullptr, 0, "t", 3);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_NE(nullptr, c);
    std::free(a);
    std::free(b);
    std::free(c);
}

TEST(CheckedAllocators, ReallocOfNullAllocatesAndReallocKeepsContents) {
    auto* p = static_cast<char*>(s__realloc(nullptr, 4, "t", 1));
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(s__realloc(p, 1 << 20, "t", 2));
    EXPECT_STREQ("abc", p);
    auto* z = static_cast<unsigned char*>(s__calloc(64, "t", 3));
    for (int i = 0; i < 64; i++) EXPECT_EQ(0, z[i]);
    std::free(p);
    std::free(z);
}
