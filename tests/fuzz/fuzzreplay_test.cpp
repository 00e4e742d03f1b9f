// Replays every input the fuzzer tripped over, and the seeds it starts
// from, through the fuzzing pipeline with the same checks, so that a plain
// test run (also the sanitizer build) keeps them fixed without clang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzzpipeline.h"
#include "midibytes.h"

namespace fs = std::filesystem;

// The inputs of one directory in name order, none when it is missing;
// READMEs describe, not test.
static std::vector<std::string> inputs(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Regression inputs may be none at all; the seeds always exist, so an empty
// list means the directories were not found.
TEST(FuzzReplay, RegressionInputsAndSeeds) {
    std::vector<std::string> files;
    for (const char* dir : {TONEXLAT_TEST_DATA "/fuzz", TONEXLAT_TEST_DATA "/../../fuzz/seeds",
                            TONEXLAT_TEST_DATA "/../../fuzz/seeds-limit",
                            TONEXLAT_TEST_DATA "/../../fuzz/seeds-mus"}) {
        const std::vector<std::string> more = inputs(dir);
        files.insert(files.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(files.empty()) << "no inputs found under " << TONEXLAT_TEST_DATA;
    for (const std::string& file : files) {
        const bytes data = readbytes(file);
        std::string fault;
        EXPECT_TRUE(fuzz_one(data.data(), data.size(), &fault)) << file << ": " << fault;
    }
}
