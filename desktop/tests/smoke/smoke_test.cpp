#include <gtest/gtest.h>

// Keeps the test tree non-empty while the first modules land.
TEST(Smoke, BuildAndTestRunnerWork) { EXPECT_EQ(1 + 1, 2); }
