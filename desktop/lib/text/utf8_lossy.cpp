#include "text/utf8_lossy.hpp"

namespace halvane::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  Utf8LossyDecoder decoder;
  std::string text = decoder.feed(bytes);
  text += decoder.flush();
  return text;
}

std::string Utf8LossyDecoder::feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + static_cast<std::size_t>(pending_size_));
  feed_into(bytes, out);
  return out;
}

std::string Utf8LossyDecoder::flush() {
  std::string out;
  if (needed_ != 0) out = kReplacement;
  pending_size_ = 0;
  needed_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  return out;
}

void Utf8LossyDecoder::feed_into(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);

    if (needed_ == 0) {
      // Runs of ASCII, by far the most common input, are copied in one go.
      if (byte < 0x80) {
        std::size_t end = i + 1;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
        out.append(bytes.substr(i, end - i));
        i = end;
        continue;
      }
      if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 2;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed_ = 3;
        if (byte == 0xE0) lower_ = 0xA0;  // no overlong three-byte forms
        if (byte == 0xED) upper_ = 0x9F;  // no surrogates
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed_ = 4;
        if (byte == 0xF0) lower_ = 0x90;  // no overlong four-byte forms
        if (byte == 0xF4) upper_ = 0x8F;  // nothing above U+10FFFF
      } else {
        // A stray continuation byte, C0, C1 or F5 to FF: never part of a character.
        out.append(kReplacement);
        ++i;
        continue;
      }
      pending_[0] = static_cast<char>(byte);
      pending_size_ = 1;
      ++i;
      continue;
    }

    if (byte < lower_ || byte > upper_) {
      // The pending bytes were a maximal subpart: replace them, then look at this byte afresh
      // as the possible start of a new character.
      out.append(kReplacement);
      pending_size_ = 0;
      needed_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      continue;
    }

    lower_ = 0x80;
    upper_ = 0xBF;
    pending_[pending_size_++] = static_cast<char>(byte);
    ++i;
    if (pending_size_ == needed_) {
      out.append(pending_, static_cast<std::size_t>(pending_size_));
      pending_size_ = 0;
      needed_ = 0;
    }
  }
}

}  // namespace halvane::text
