// Lossy UTF-8 decoding: bytes in, valid UTF-8 out, with U+FFFD in place of every ill-formed
// sequence. A sequence is replaced by its maximal subpart (one U+FFFD per longest prefix that
// could have started a character), the usual practice also followed by web browsers.
#pragma once

#include <string>
#include <string_view>

namespace halvane::text {

// Decodes a whole byte string at once.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes a byte stream that arrives in chunks: a character split across two chunks comes out
// whole once its last byte arrives. Feed every chunk, then flush once at the end of the stream.
class Utf8LossyDecoder {
 public:
  // The text of `bytes`, less any incomplete character at their end, which is kept for the
  // next call.
  std::string feed(std::string_view bytes);

  // Ends the stream: an incomplete character still pending becomes one U+FFFD. The decoder can
  // then start a new stream.
  std::string flush();

 private:
  void feed_into(std::string_view bytes, std::string& out);

  // The lead byte and continuation bytes of the character being decoded (at most three).
  char pending_[4] = {};
  int pending_size_ = 0;
  // How many bytes the pending character needs in all.
  int needed_ = 0;
  // The range the next continuation byte must fall in (narrower after E0, ED, F0 and F4).
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

}  // namespace halvane::text
