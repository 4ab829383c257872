#include "detector/stream_reader.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "detector/detector.hpp"
#include "logging/logging.hpp"

namespace halvane_app::detector {
namespace {

constexpr std::string_view kEventField = "event:";
constexpr std::string_view kDataField = "data:";
constexpr std::string_view kStatusEvent = "status";

// Memory kept for reuse from chunk to chunk: a chunk's worth of ordinary events, and no string
// that grew large for an outsized line or event.
constexpr std::size_t kKeptBytes = std::size_t{256} << 10;
constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

void release_if_large(std::string& text) {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
}

// Eight bytes at a time, four words in flight, so that the check keeps up with memory.
bool is_ascii(std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t words[4] = {};
  while (left >= sizeof words) {
    for (auto& word : words) {
      std::uint64_t next = 0;
      std::memcpy(&next, at, sizeof next);
      word |= next;
      at += sizeof next;
    }
    left -= sizeof words;
  }
  std::uint64_t any = words[0] | words[1] | words[2] | words[3];
  for (; left > 0; --left) any |= static_cast<unsigned char>(*at++);
  return (any & 0x8080808080808080U) == 0;
}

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

void warn(const std::optional<std::string>& count) {
  if (count) logging::logger(kLogTarget)->warn("{}", *count);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    std::size_t size = 0;
    if (first < 0x80) {
      size = is_ascii_space(first) ? 1 : 0;
    } else {
      size = leading_wide_space(text);
    }
    if (size == 0) break;
    text.remove_prefix(size);
  }
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    std::size_t size = 0;
    if (last < 0x80) {
      size = is_ascii_space(last) ? 1 : 0;
    } else {
      size = trailing_wide_space(text);
    }
    if (size == 0) break;
    text.remove_suffix(size);
  }
  return text;
}

std::span<const std::string_view> StreamReader::feed(std::string_view bytes) {
  std::size_t kept_bytes = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    release_if_large(slots_[i]);
    kept_bytes += slots_[i].capacity();
    if (kept_bytes > kKeptBytes) {
      slots_.resize(i);
      break;
    }
  }
  slots_used_ = 0;
  completed_.clear();

  if (skipping_line_) {
    // The rest of a dropped line is not decoded at all: a line feed byte is never part of a
    // multi-byte character, so it can be looked for in the raw bytes.
    const void* end = std::memchr(bytes.data(), '\n', bytes.size());
    if (end == nullptr) return {};
    bytes.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) + 1);
    skipping_line_ = false;
    decoder_ = {};  // an unfinished character before that line feed belonged to the dropped line
  }
  if (bytes.empty()) return {};  // nothing that could end an unfinished character
  if (is_ascii(bytes)) {
    // Plain ASCII needs no decoding, only an end to a character left unfinished by the chunk
    // before: one U+FFFD, just as the decoder would write it.
    const std::string unfinished = decoder_.flush();
    take_text(unfinished, false);
    take_text(bytes, true);
  } else {
    decoded_ = decoder_.feed(bytes);
    take_text(decoded_, true);
  }
  // Data borrowed from this chunk for an event that has not ended is kept as a copy.
  if (data_borrowed_) {
    data_.assign(borrowed_data_);
    data_borrowed_ = false;
  }
  return completed_;
}

void StreamReader::take_text(std::string_view text, bool lasting) {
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
      take_line(piece, lasting);
    } else {
      line_.append(piece);
      take_line(line_, false);
      line_.clear();
      release_if_large(line_);
    }
  }
}

void StreamReader::warn_dropped(std::string_view what) {
  auto verdict = drop_warnings_.pass();
  warn(verdict.count);
  if (verdict.write) {
    logging::logger(kLogTarget)->warn("SSE {} longer than {} bytes dropped", what, max_bytes_);
  }
}

void StreamReader::flush_warnings() {
  warn(drop_warnings_.flush());
}

void StreamReader::drop_line() {
  warn_dropped("line");
  std::string().swap(line_);  // give the memory back, not only the contents
  drop_data();
}

void StreamReader::drop_data() {
  std::string().swap(data_);
  data_borrowed_ = false;
  borrowed_data_ = {};
  event_dropped_ = true;
}

void StreamReader::take_line(std::string_view line, bool lasting) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    dispatch();
  } else if (line.front() == ':') {
    // A comment, such as a keep-alive.
  } else if (line.starts_with(kEventField)) {
    // Only whether the name is "status" matters, and only the last name counts.
    named_status_ = trim_unicode_whitespace(line.substr(kEventField.size())) == kStatusEvent;
  } else if (line.starts_with(kDataField)) {
    add_data(trim_unicode_whitespace(line.substr(kDataField.size())), lasting);
  }
  // Any other line (id:, retry:, a field without its colon, other letter case) is ignored.
}

void StreamReader::add_data(std::string_view value, bool lasting) {
  if (event_dropped_) return;
  const std::size_t pending = data_borrowed_ ? borrowed_data_.size() : data_.size();
  const std::size_t separator = pending == 0 ? 0 : 1;
  if (pending + separator + value.size() > max_bytes_) {
    warn_dropped("event data");
    drop_data();
    return;
  }
  if (pending == 0) {
    // The first line of data, the usual whole of it: borrowed while its text lasts.
    data_borrowed_ = lasting;
    if (lasting) {
      borrowed_data_ = value;
    } else {
      data_.assign(value);
    }
    return;
  }
  if (data_borrowed_) {
    data_.assign(borrowed_data_);
    data_borrowed_ = false;
  }
  data_ += '\n';
  data_.append(value);
}

void StreamReader::dispatch() {
  if (!event_dropped_) warn(drop_warnings_.at_break());
  if (named_status_ && !event_dropped_) {
    if (data_borrowed_) {
      completed_.push_back(borrowed_data_);
    } else {
      if (slots_used_ == slots_.size()) slots_.emplace_back();
      std::string& slot = slots_[slots_used_++];
      slot.swap(data_);  // the slot's old memory serves the next event
      completed_.emplace_back(slot);
    }
  }
  named_status_ = false;
  data_.clear();
  release_if_large(data_);
  data_borrowed_ = false;
  borrowed_data_ = {};
  event_dropped_ = false;
}

}  // namespace halvane_app::detector
