#include "detector/stream_reader.hpp"

#include <cstring>
#include <utility>

#include "detector/detector.hpp"
#include "logging/logging.hpp"

namespace halvane_app::detector {
namespace {

constexpr std::string_view kEventField = "event:";
constexpr std::string_view kDataField = "data:";
constexpr std::string_view kStatusEvent = "status";

bool is_ascii_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The UTF-8 length of the non-ASCII white-space character that `text` starts with, or 0.
// White space beyond ASCII: U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
std::size_t leading_wide_space(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  if (byte(0) == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
  if (byte(0) == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
  if (byte(0) != 0xE2) return 0;
  if (byte(1) == 0x80) {
    const auto last = byte(2);
    return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3 : 0;
  }
  return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;
}

// The same for the character that `text` ends with.
std::size_t trailing_wide_space(std::string_view text) {
  if (text.size() >= 2 && leading_wide_space(text.substr(text.size() - 2)) == 2) return 2;
  if (text.size() >= 3 && leading_wide_space(text.substr(text.size() - 3)) == 3) return 3;
  return 0;
}

void warn_dropped(std::string_view what, std::size_t max_bytes) {
  logging::logger(kLogTarget)->warn("SSE {} longer than {} bytes dropped", what, max_bytes);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii_space(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
    } else if (const auto size = leading_wide_space(text); size != 0) {
      text.remove_prefix(size);
    } else {
      break;
    }
  }
  while (!text.empty()) {
    if (is_ascii_space(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
    } else if (const auto size = trailing_wide_space(text); size != 0) {
      text.remove_suffix(size);
    } else {
      break;
    }
  }
  return text;
}

void StreamReader::feed(std::string_view bytes, std::vector<std::string>& statuses) {
  if (skipping_line_) {
    // The rest of a dropped line is not decoded at all: a line feed byte is never part of a
    // multi-byte character, so it can be looked for in the raw bytes.
    const void* end = std::memchr(bytes.data(), '\n', bytes.size());
    if (end == nullptr) return;
    bytes.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) + 1);
    skipping_line_ = false;
    decoder_ = {};  // an unfinished character before that line feed belonged to the dropped line
  }
  const std::string text = decoder_.feed(bytes);
  take_text(text, statuses);
}

void StreamReader::take_text(std::string_view text, std::vector<std::string>& statuses) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (skipping_line_) {
      if (end == std::string_view::npos) return;
      skipping_line_ = false;
      text.remove_prefix(end + 1);
      continue;
    }
    if (end == std::string_view::npos) {
      if (line_.size() + text.size() > max_bytes_) {
        drop_line();
        skipping_line_ = true;
        return;
      }
      line_.append(text);
      return;
    }
    const std::string_view piece = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line_.size() + piece.size() > max_bytes_) {
      drop_line();
    } else if (line_.empty()) {
      take_line(piece, statuses);
    } else {
      line_.append(piece);
      const std::string line = std::exchange(line_, {});
      take_line(line, statuses);
    }
  }
}

void StreamReader::drop_line() {
  warn_dropped("line", max_bytes_);
  std::string().swap(line_);  // give the memory back, not only the contents
  std::string().swap(data_);
  event_dropped_ = true;
}

void StreamReader::take_line(std::string_view line, std::vector<std::string>& statuses) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    dispatch(statuses);
  } else if (line.front() == ':') {
    // A comment, such as a keep-alive.
  } else if (line.starts_with(kEventField)) {
    name_ = trim_unicode_whitespace(line.substr(kEventField.size()));
  } else if (line.starts_with(kDataField)) {
    add_data(trim_unicode_whitespace(line.substr(kDataField.size())));
  }
  // Any other line (id:, retry:, a field without its colon, other letter case) is ignored.
}

void StreamReader::add_data(std::string_view value) {
  if (event_dropped_) return;
  const std::size_t separator = data_.empty() ? 0 : 1;
  if (data_.size() + separator + value.size() > max_bytes_) {
    warn_dropped("event data", max_bytes_);
    std::string().swap(data_);
    event_dropped_ = true;
    return;
  }
  if (separator != 0) data_ += '\n';
  data_.append(value);
}

void StreamReader::dispatch(std::vector<std::string>& statuses) {
  if (name_ == kStatusEvent && !event_dropped_) {
    statuses.push_back(std::exchange(data_, {}));
  }
  name_.clear();
  data_.clear();
  event_dropped_ = false;
}

}  // namespace halvane_app::detector
