/*
 * Checks conversion between UTF-16 and UTF-8 in both directions. Each pair of equal texts must
 * convert into each other exactly. Lone or reversed surrogates in UTF-16 must each become U+FFFD
 * in UTF-8. Ill-formed UTF-8 must become U+FFFD in UTF-16.
 */
#include "text/utf16.hpp"

#include <gtest/gtest.h>

namespace {

using halvane::text::utf16_to_utf8;
using halvane::text::utf8_to_utf16;

struct Pair {
  std::u16string utf16;
  std::string utf8;
};

TEST(Utf16, CharactersOfEveryLengthConvertBothWays) {
  const Pair pairs[] = {
      {u"", ""},
      {u"netsh", "netsh"},
      {u"caf\u00E9 \u00E0 l'\u00E9t\u00E9", "caf\xC3\xA9 \xC3\xA0 l'\xC3\xA9t\xC3\xA9"},
      {u"\u20AC\uFFFD\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBF"},
      {u"\U0001F512 \U0010FFFF", "\xF0\x9F\x94\x92 \xF4\x8F\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Pair& pair : pairs) {
    EXPECT_EQ(utf16_to_utf8(pair.utf16), pair.utf8);
    // The UTF-8 text is printed on failure to tell which pair it was.
    EXPECT_EQ(utf8_to_utf16(pair.utf8), pair.utf16) << pair.utf8;
  }
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
  // Windows texts are not checked by the system: a file name may hold any unit sequence.
  const std::u16string high_alone = {0xD83D, u'x'};
  const std::u16string low_alone = {u'x', 0xDD12};
  const std::u16string high_at_end = {u'x', 0xD83D};
  // A low surrogate before a high one forms no pair, so each unit is replaced on its own, giving
  // two replacement characters.
  const std::u16string reversed = {0xDD12, 0xD83D};
  EXPECT_EQ(utf16_to_utf8(high_alone), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(low_alone), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(high_at_end), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, IllFormedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("caf\xE9"), u"caf\uFFFD");                // Latin-1, not UTF-8
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  // Three of the four bytes of a four-byte character give a single replacement, not one per byte.
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x94"), u"\uFFFD");              // cut short
}

}  // namespace
