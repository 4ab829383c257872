// The reader of the box's event stream: bytes in, in chunks as they arrive; the data of every
// complete "status" event out, in order. No I/O of its own, one per connection.
//
//  - The bytes are one UTF-8 stream: a character split between chunks is joined, an invalid
//    sequence becomes U+FFFD.
//  - Lines end at a line feed; every carriage return at a line's end is removed, and a lone
//    carriage return ends nothing.
//  - "event:" sets the pending name and "data:" adds a pending data line (values trimmed of
//    Unicode white space at both ends; data lines joined by a line feed); a line starting with
//    ":" is a comment; any other line is ignored. Prefixes are compared exactly.
//  - A blank line ends the event: its data comes out if its name is "status"; either way the
//    name and the data are cleared. An event the stream never ends comes out never.
//
// Memory stays bounded whatever the box sends: a line longer than `max_bytes` is dropped
// whole, and so is the data of an event that grows beyond `max_bytes`; the event that was
// pending then never comes out (what is left of it would be a part taken for the whole), and
// reading goes on after the next line feed. Drops are warnings limited by rate: the first drop of
// each second is written, the others counted (logging/throttle.hpp), and the count is written at
// the next event that comes out whole or by flush_warnings.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/throttle.hpp"
#include "text/utf8_lossy.hpp"

namespace halvane_app::detector {

inline constexpr std::size_t kMaxEventBytes = std::size_t{1} << 20;  // 1 MiB

class StreamReader {
 public:
  explicit StreamReader(std::size_t max_bytes = kMaxEventBytes) : max_bytes_(max_bytes) {}

  // Takes the next chunk of the body. Returns the data of each "status" event that the chunk
  // completes, in the order of the stream. The texts are valid while `bytes` is and until the
  // next call.
  std::span<const std::string_view> feed(std::string_view bytes);

  // The text held between chunks: the unfinished line and the pending data (bytes).
  std::size_t buffered_bytes() const { return line_.size() + data_.size(); }

  // Writes the count of drops not written yet, if there are any: at the end of the stream.
  void flush_warnings();

 private:
  // `lasting`: the text stays valid until the next call, so data may point into it.
  void take_text(std::string_view text, bool lasting);
  void take_line(std::string_view line, bool lasting);
  void add_data(std::string_view value, bool lasting);
  void dispatch();
  void drop_line();
  void drop_data();
  void warn_dropped(std::string_view what);

  std::size_t max_bytes_;
  halvane::text::Utf8LossyDecoder decoder_;
  std::string decoded_;        // the current chunk, decoded, when it was not plain ASCII
  std::string line_;           // the text after the last line feed
  bool named_status_ = false;  // the pending event's name is "status"
  // The pending data: a copy, or while the current chunk is read, its first line in place.
  std::string data_;
  std::string_view borrowed_data_;
  bool data_borrowed_ = false;
  // What the current chunk completed, and the copies it needed: events whose data spans lines
  // or chunks. The copies' memory is kept from chunk to chunk, so that a steady stream
  // allocates nothing; a deque, so that the views stay put as it grows.
  std::vector<std::string_view> completed_;
  std::deque<std::string> slots_;
  std::size_t slots_used_ = 0;
  bool skipping_line_ = false;  // a line too long is being dropped up to its line feed
  bool event_dropped_ = false;  // part of the pending event was dropped
  logging::RecordThrottle drop_warnings_{"over-long SSE line or event dropped",
                                         "over-long SSE lines or events dropped"};
};

// `text` without the Unicode white space at its start and end; `text` is valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace halvane_app::detector
