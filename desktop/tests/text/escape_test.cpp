#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvane::text::escape_controls;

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

}  // namespace
