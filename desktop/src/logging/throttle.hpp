// Keeps a flood of one kind of record from filling the log, whatever changes from one record to
// the next: the first of each second is written whole and the others in that second are only
// counted. The count goes out as one record, "… and 5000 more malformed statuses", before the
// next record written whole, at a break in the flood (say, a good status between malformed
// ones) and when the owner is done (the end of the stream that brought them). A second with
// nothing left unwritten writes no count at all.
//
// At a break the count is written at most once per second: a box that sends good and malformed
// statuses in turn as fast as it can gets three records a second at most, not one a status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halvane_app::logging {

class RecordThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // `one` and `many` name what is counted: "malformed status", "malformed statuses".
  RecordThrottle(std::string one, std::string many,
                 Clock::duration window = std::chrono::seconds(1));

  struct Verdict {
    // The count of the second before, to write first.
    std::optional<std::string> count;
    // Whether the record itself is written (whole) or was counted.
    bool write = false;
  };

  // One more record of the kind.
  Verdict pass(Clock::time_point now = Clock::now());

  // A break in the flood: the count, unless one was written at a break within this second.
  // Reads the clock only when there is something to count.
  std::optional<std::string> at_break();
  std::optional<std::string> at_break(Clock::time_point now);

  // The count, whatever the time.
  std::optional<std::string> flush();

 private:
  Clock::duration window_;
  std::string one_;
  std::string many_;
  std::optional<Clock::time_point> window_start_;
  bool counted_at_break_ = false;
  std::uint64_t unwritten_ = 0;
};

}  // namespace halvane_app::logging
