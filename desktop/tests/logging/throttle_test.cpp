#include "logging/throttle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using halvane_app::logging::RecordThrottle;
using Strings = std::vector<std::string>;
using std::chrono::milliseconds;

// Drives a throttle with a script of steps at given times and collects what it writes: the
// counts as they are, a record written whole as "whole <n>" (n: the record's number among all).
class Log {
 public:
  Log() : throttle_("malformed status", "malformed statuses") {}

  Log& bad(int ms) {
    auto verdict = throttle_.pass(at(ms));
    if (verdict.count) written_.push_back(*verdict.count);
    ++passed_;
    if (verdict.write) written_.push_back("whole " + std::to_string(passed_));
    return *this;
  }
  Log& good(int ms) {
    if (auto count = throttle_.at_break(at(ms))) written_.push_back(*count);
    return *this;
  }
  Log& end() {
    if (auto count = throttle_.flush()) written_.push_back(*count);
    return *this;
  }
  const Strings& written() const { return written_; }

 private:
  static RecordThrottle::Clock::time_point at(int ms) {
    return RecordThrottle::Clock::time_point{} + std::chrono::hours(1) + milliseconds(ms);
  }

  RecordThrottle throttle_;
  Strings written_;
  int passed_ = 0;
};

TEST(RecordThrottle, WritesTheFirstOfEachSecondWholeAndCountsTheRest) {
  Log log;
  log.bad(0).bad(10).bad(999).bad(1000).bad(1500).end().end();
  EXPECT_EQ(log.written(), (Strings{"whole 1", "… and 2 more malformed statuses", "whole 4",
                                    "… and 1 more malformed status"}));
}

TEST(RecordThrottle, SaysNothingWhenNothingWasLeftUnwritten) {
  Log log;
  // One a second or slower, a good one between: each written whole, no count ever.
  log.bad(0).good(100).bad(1000).good(1100).bad(5000).good(5001).end();
  EXPECT_EQ(log.written(), (Strings{"whole 1", "whole 2", "whole 3"}));
}

TEST(RecordThrottle, AGoodStatusSaysTheCountOnceASecond) {
  Log log;
  // Malformed and good in turn, far faster than one a second: the first break says the count,
  // the later ones in the same second keep theirs for the next record or the next second.
  log.bad(0).bad(1).good(2).bad(3).good(4).bad(5).good(6);
  EXPECT_EQ(log.written(), (Strings{"whole 1", "… and 1 more malformed status"}));
  log.good(1001);  // the second is over: a break says what is left
  EXPECT_EQ(log.written().back(), "… and 2 more malformed statuses");
  log.bad(1002).bad(1003).good(1004).bad(1005).bad(2100).end();
  EXPECT_EQ(log.written(),
            (Strings{"whole 1", "… and 1 more malformed status", "… and 2 more malformed statuses",
                     "whole 5", "… and 1 more malformed status", "… and 1 more malformed status",
                     "whole 8"}));
}

TEST(RecordThrottle, AFloodOfAnyLengthWritesAFewRecordsASecond) {
  Log log;
  std::uint64_t count = 0;
  for (int ms = 0; ms < 10'000; ++ms) {
    for (int i = 0; i < 50; ++i, count += 2) log.bad(ms).good(ms).bad(ms);
  }
  log.end();
  // Ten seconds: per second a count and a record whole, and a count at one break; then the end.
  EXPECT_LE(log.written().size(), 3U * 10 + 1);
  // Every record is accounted for: written whole or counted.
  std::uint64_t seen = 0;
  for (const auto& text : log.written()) {
    seen += text.starts_with("whole") ? 1 : std::stoull(text.substr(std::string("… and ").size()));
  }
  EXPECT_EQ(seen, count);
}

}  // namespace
