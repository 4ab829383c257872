// Keeps a flood of one failure from filling the log: a failure that repeats the last one written
// within a second is counted instead of written again. The first of a run is written whole, and
// so is the first after each second; the count of those not written follows as one record,
// "<failure> (repeated <n> times)", before the next record written or when the owner flushes
// (say, at the end of the stream that brought them).
//
// A failure is named by a key, which leaves out what changes from one to the next (the data
// that failed to read, say): two failures with the same key are the same failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvane_app::logging {

class RepeatCounter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatCounter(Clock::duration window = std::chrono::seconds(1)) : window_(window) {}

  // The records to write now for one failure `key`, whose whole record is `record`, in order:
  // none, one or two.
  std::vector<std::string> pass(const std::string& key, std::string record,
                                Clock::time_point now = Clock::now());

  // The count of failures not written yet, as a record, if there are any.
  std::optional<std::string> flush();

 private:
  Clock::duration window_;
  std::optional<std::string> last_key_;
  Clock::time_point last_written_at_{};
  std::uint64_t unwritten_ = 0;
};

}  // namespace halvane_app::logging
