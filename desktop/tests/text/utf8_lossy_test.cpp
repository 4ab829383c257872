/*
 * Checks the lossy UTF-8 decoder three ways for every case: whole input through decode_utf8_lossy,
 * the input split into two chunks at every offset, and the input fed one byte at a time, with
 * flush ending each stream. All three must give the same text. Invalid bytes become U+FFFD by
 * maximal subparts: in the "maximal subparts" case, F1 80 80 is one replacement, E1 80 another,
 * and the lone C2 a third. An incomplete character at a chunk's end is held back until the next
 * feed or a flush.
 */
#include "text/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using halvane::text::decode_utf8_lossy;
using halvane::text::Utf8LossyDecoder;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::string bytes;
  std::string text;
};

const std::vector<Case>& cases() {
  // A function-local static shared by both tests, so that every case is checked whole, split and
  // byte by byte.
  static const std::vector<Case> all = {
      {"empty", "", ""},
      {"ascii with a nul byte", std::string("a\0b\r\n", 5), std::string("a\0b\r\n", 5)},
      {"two three and four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray continuation bytes", "\x80\xBF", R + R},
      {"bytes that never start a character", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong two byte form", "\xC0\x80", R + R},
      {"overlong three byte form", "\xE0\x80\x80", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above the highest code point", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated character before ascii", "\xE2\x82x", R + "x"},
      {"truncated character at the end", "ok\xF0\x9F\x98", "ok" + R},
      {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // An ipconfig listing in a Windows code page: the accented letters are lost, the ASCII
      // around them is kept byte for byte.
      {"windows-1252 text", "Carte r\xE9seau : 192.168.100.2",
       "Carte r" + R + "seau : 192.168.100.2"},
      {"cp850 text",
       "Passerelle par d\x82"
       "faut",
       "Passerelle par d" + R + "faut"},
  };
  return all;
}

TEST(Utf8Lossy, DecodesWholeInputs) {
  for (const Case& c : cases()) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.name;
  }
}

TEST(Utf8Lossy, ChunkBoundariesDoNotChangeTheText) {
  for (const Case& c : cases()) {
    // Every split into two chunks...
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8LossyDecoder decoder;
      // The cut runs from 0 up to the size, so an empty first chunk and an empty last chunk are
      // both tried; a three-byte case is split 0|3, 1|2, 2|1 and 3|0.
      std::string text = decoder.feed(std::string_view(c.bytes).substr(0, cut));
      text += decoder.feed(std::string_view(c.bytes).substr(cut));
      text += decoder.flush();
      EXPECT_EQ(text, c.text) << c.name << ", cut at " << cut;
    }
    // ...and one byte at a time.
    Utf8LossyDecoder decoder;
    std::string text;
    for (char byte : c.bytes) text += decoder.feed(std::string_view(&byte, 1));
    text += decoder.flush();
    EXPECT_EQ(text, c.text) << c.name << ", byte by byte";
  }
}

TEST(Utf8Lossy, HoldsBackOnlyAnIncompleteCharacter) {
  Utf8LossyDecoder decoder;
  EXPECT_EQ(decoder.feed("data: \xE2\x82"), "data: ");
  EXPECT_EQ(decoder.feed("\xAC\n"), "\xE2\x82\xAC\n");
  // The first two bytes of a four-byte character: nothing comes out until more bytes arrive, and
  // flush turns the pair into a single U+FFFD.
  EXPECT_EQ(decoder.feed("\xF0\x9F"), "");
  EXPECT_EQ(decoder.flush(), R);
  // After a flush the decoder starts a new stream with nothing pending.
  EXPECT_EQ(decoder.feed("\x98\x80"), R + R);
  EXPECT_EQ(decoder.flush(), "");
}

}  // namespace
