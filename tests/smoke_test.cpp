/*
 * Calls tonexlat with an empty argument and expects status 1.
 */
#include <gtest/gtest.h>
#include "runtool.h"
TEST(Smoke, Runs) { EXPECT_EQ(1, tonexlat({}).status); }
