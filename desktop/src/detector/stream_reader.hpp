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
// whole, and so is the data of an event that grows beyond `max_bytes`. Each drop is one warning
// record; the event that was pending then never comes out (what is left of it would be a
// part taken for the whole), and reading goes on after the next line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8_lossy.hpp"

namespace halvane_app::detector {

inline constexpr std::size_t kMaxEventBytes = std::size_t{1} << 20;  // 1 MiB

class StreamReader {
 public:
  explicit StreamReader(std::size_t max_bytes = kMaxEventBytes) : max_bytes_(max_bytes) {}

  // Takes the next chunk of the body. Appends to `statuses` the data of each "status" event
  // that the chunk completes, in the order of the stream.
  void feed(std::string_view bytes, std::vector<std::string>& statuses);

  // The text held between chunks: the unfinished line, the pending name and data (bytes).
  std::size_t buffered_bytes() const { return line_.size() + name_.size() + data_.size(); }

 private:
  void take_text(std::string_view text, std::vector<std::string>& statuses);
  void take_line(std::string_view line, std::vector<std::string>& statuses);
  void add_data(std::string_view value);
  void dispatch(std::vector<std::string>& statuses);
  void drop_line();

  std::size_t max_bytes_;
  halvane::text::Utf8LossyDecoder decoder_;
  std::string line_;            // the text after the last line feed
  std::string name_;            // the pending event name
  std::string data_;            // the pending data
  bool skipping_line_ = false;  // a line too long is being dropped up to its line feed
  bool event_dropped_ = false;  // part of the pending event was dropped
};

// `text` without the Unicode white space at its start and end; `text` is valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace halvane_app::detector
