/*
 * Keeps the throttle's state as an optional window start, a pending count and a flag. pass()
 * either opens a window and lets the record through whole, or only counts it; at_break() and
 * flush() both empty the count through flush().
 */
#include "logging/throttle.hpp"

#include <utility>

namespace halvane_app::logging {

RecordThrottle::RecordThrottle(std::string one, std::string many, Clock::duration window)
    : window_(window), one_(std::move(one)), many_(std::move(many)) {}

RecordThrottle::Verdict RecordThrottle::pass(Clock::time_point now) {
  if (window_start_ && now - *window_start_ < window_) {
    ++unwritten_;
    return {};
  }
  Verdict verdict{flush(), true};
  window_start_ = now;
  counted_at_break_ = false;
  return verdict;
}

std::optional<std::string> RecordThrottle::at_break() {
  if (unwritten_ == 0) return std::nullopt;
  return at_break(Clock::now());
}

std::optional<std::string> RecordThrottle::at_break(Clock::time_point now) {
  if (unwritten_ == 0) return std::nullopt;
  const bool window_over = window_start_ && now - *window_start_ >= window_;
  // The flag is cleared only when pass() opens a window. A second break in the same window
  // therefore returns nothing until that window has run its length.
  if (counted_at_break_ && !window_over) return std::nullopt;
  counted_at_break_ = true;
  return flush();
}

std::optional<std::string> RecordThrottle::flush() {
  if (unwritten_ == 0) return std::nullopt;
  std::string record =
      "… and " + std::to_string(unwritten_) + " more " + (unwritten_ == 1 ? one_ : many_);
  unwritten_ = 0;
  return record;
}

}  // namespace halvane_app::logging
