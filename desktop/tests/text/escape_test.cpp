#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvane::text::escape_controls;
using halvane::text::loggable;

TEST(EscapeControls, WritesEveryControlCharacterAsAnEscape) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"Home", "Home"},
      {"Caf\u00e9 {5G} \\n", "Caf\u00e9 {5G} \\n"},  // a backslash stays as it is
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("\0\x01\x1b[2J\x1f\x7f", 8), "\\u{0}\\u{1}\\u{1b}[2J\\u{1f}\\u{7f}"},
      {"\u0085x\u009b", "\\u{85}x\\u{9b}"},  // C1 controls, as UTF-8
      {"\u00a0\u2028", "\u00a0\u2028"},      // not controls
      {"\xC2", "\xC2"},                      // a lone lead byte is not a C1 control
      {"\xFF\x80", "\xFF\x80"},              // invalid UTF-8 is kept
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.escaped) << c.escaped;
}

// Cut after escaping, between whole escapes and characters, with the whole length said.
TEST(Loggable, CutsLongTextAfterEscapingAndSaysItsLength) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string logged;
  };
  const Case cases[] = {
      {"0123456789", 10, "0123456789"},  // at the limit: whole
      {"0123456789a", 10, "0123456789\u2026 (11 bytes)"},
      {"a\nb", 4, "a\\nb"},                         // 4 bytes once escaped
      {"a\n\n", 4, "a\\n\u2026 (3 bytes)"},         // the second escape doesn't fit
      {"\x1b\x1b", 8, "\\u{1b}\u2026 (2 bytes)"},   // never half an escape
      {"ab\u00e9\u00e9", 3, "ab\u2026 (6 bytes)"},  // never half a character
      {"ab\u00e9\u00e9", 4, "ab\u00e9\u2026 (6 bytes)"},
      {"\U0001F600x", 3, "\u2026 (5 bytes)"},           // nothing fits
      {"\xFF\xFE\xFD", 2, "\xFF\xFE\u2026 (3 bytes)"},  // invalid bytes go one by one
  };
  for (const auto& c : cases) EXPECT_EQ(loggable(c.text, c.limit), c.logged) << c.logged;
  // Short texts are escaped as escape_controls does.
  EXPECT_EQ(loggable("a\tb\u009b"), escape_controls("a\tb\u009b"));
}

TEST(Loggable, KeepsAFewHundredBytesOfAMebibyte) {
  const std::string logged = loggable(std::string(std::size_t{1} << 20, 'x'));
  EXPECT_EQ(logged, std::string(halvane::text::kLoggedTextLimit, 'x') + "\u2026 (1048576 bytes)");
}

}  // namespace
