/*
 * Counts repeats of the last written failure key within a time window and turns the count into one
 * record.
 */
#include "logging/repeats.hpp"

#include <utility>

namespace halvane_app::logging {

std::vector<std::string> RepeatCounter::pass(const std::string& key, std::string record,
                                             Clock::time_point now) {
  std::vector<std::string> records;
  const bool same = last_key_ && *last_key_ == key;
  // Only a written record restarts the window: at 0, 0.5, 0.9 and 1.0 s one key writes the first,
  // counts two, then writes the count and the fourth.
  if (same && now - last_written_at_ < window_) {
    ++unwritten_;
    return records;
  }
  if (auto counted = flush()) records.push_back(std::move(*counted));
  records.push_back(std::move(record));
  if (!same) last_key_ = key;
  last_written_at_ = now;
  return records;
}

std::optional<std::string> RepeatCounter::flush() {
  if (unwritten_ == 0) return std::nullopt;
  std::string record = *last_key_ + " (repeated " + std::to_string(unwritten_) +
                       (unwritten_ == 1 ? " time)" : " times)");
  unwritten_ = 0;
  return record;
}

}  // namespace halvane_app::logging
