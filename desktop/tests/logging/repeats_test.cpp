#include "logging/repeats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvane_app::logging::RepeatCounter;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

TEST(RepeatCounter, CountsOneFailureWithinASecondAndNeverLosesOne) {
  RepeatCounter counter;
  const auto start = RepeatCounter::Clock::time_point{} + std::chrono::hours(1);
  const auto at = [&](int ms) { return start + milliseconds(ms); };

  EXPECT_EQ(counter.pass("bad", "bad: 1", at(0)), Strings{"bad: 1"});  // the first, whole
  EXPECT_EQ(counter.pass("bad", "bad: 2", at(10)), Strings{});
  EXPECT_EQ(counter.pass("bad", "bad: 3", at(999)), Strings{});
  // The second is over: the count, then this one whole.
  EXPECT_EQ(counter.pass("bad", "bad: 4", at(1000)), (Strings{"bad (repeated 2 times)", "bad: 4"}));
  EXPECT_EQ(counter.pass("bad", "bad: 5", at(1500)), Strings{});
  // A different failure says the count first.
  EXPECT_EQ(counter.pass("worse", "worse: 1", at(1600)),
            (Strings{"bad (repeated 1 time)", "worse: 1"}));
  EXPECT_EQ(counter.pass("bad", "bad: 6", at(1700)), Strings{"bad: 6"});
  // Nothing counted: a repeat after the second is written as it is.
  EXPECT_EQ(counter.pass("bad", "bad: 7", at(5000)), Strings{"bad: 7"});
  EXPECT_EQ(counter.flush(), std::nullopt);
  EXPECT_EQ(counter.pass("bad", "bad: 8", at(5001)), Strings{});
  EXPECT_EQ(counter.pass("bad", "bad: 9", at(5002)), Strings{});
  EXPECT_EQ(counter.flush(), "bad (repeated 2 times)");
  EXPECT_EQ(counter.flush(), std::nullopt);
  EXPECT_EQ(counter.pass("bad", "bad: 10", at(5003)), Strings{});  // still within the second
}

}  // namespace
