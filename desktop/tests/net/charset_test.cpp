#include "net/charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using halvane::net::charset_parameter;
using halvane::net::decode_text;
using halvane::net::encoding_for_label;

TEST(Charset, LabelsAreMatchedWithoutCaseOrSurroundingWhiteSpace) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> encoding;
  };
  const Case cases[] = {
      {" Latin1 ", "windows-1252"},
      {"\t\n\f\rUS-ASCII\r\n", "windows-1252"},
      {"UTF8", "UTF-8"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"visual", "ISO-8859-8"},
      {"unicode", "UTF-16LE"},
      {"utf-16", "UTF-16LE"},
      {"x-user-defined", "x-user-defined"},
      {"ISO-2022-KR", "replacement"},
      {"gb2312", "GBK"},
      {"utf-7", std::nullopt},
      {"latin 1", std::nullopt},
      {"\vlatin1", std::nullopt},  // vertical tab is no ASCII white space here
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << "label \"" << c.label << "\"";
  }
}

// One characteristic byte sequence per encoding, named through one of its aliases, so that a
// wrong converter behind any name shows.
TEST(Charset, DecodesEveryEncodingOfTheStandard) {
  struct Case {
    std::string_view label;
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"unicode-1-1-utf-8", "caf\xC3\xA9", "caf\u00E9"},
      {"cp866", "\x80", "\u0410"},
      {"latin2", "\xA1", "\u0104"},
      {"l3", "\xA1", "\u0126"},
      {"iso-ir-110", "\xA1", "\u0104"},
      {"cyrillic", "\xB0", "\u0410"},
      {"arabic", "\xC7", "\u0627"},
      {"greek", "\xE1\xA4", "\u03B1\u20AC"},
      {"hebrew", "\xE0", "\u05D0"},
      {"logical", "\xE0", "\u05D0"},
      {"latin6", "\xA1", "\u0104"},
      {"iso885913", "\xA1", "\u201D"},
      {"iso8859-14", "\xA1", "\u1E02"},
      {"l9", "\xA4", "\u20AC"},
      {"iso-8859-16", "\xA1\xA4", "\u0104\u20AC"},
      {"koi", "\xC1", "\u0430"},
      {"koi8-u", "\xA4", "\u0454"},
      {"mac", "\x80", "\u00C4"},
      {"tis-620", "\xA1", "\u0E01"},
      {"x-cp1250", "\x8A", "\u0160"},
      {"cp1251", "\xC0", "\u0410"},
      {"ascii", "\x80\x81", "\u20AC\u0081"},
      {"cp1253", "\xC1", "\u0391"},
      {"latin5", "\xD0", "\u011E"},
      {"cp1255", "\xE0", "\u05D0"},
      {"cp1256", "\xC7", "\u0627"},
      {"cp1257", "\xC0", "\u0104"},
      {"cp1258", "\xD0", "\u0110"},
      {"x-mac-ukrainian", "\x80", "\u0410"},
      {"chinese", "\xC4\xE3", "\u4F60"},
      {"gb18030", "\x81\x30\x81\x30", "\u0080"},
      {"big5-hkscs", "\xA4\x40", "\u4E00"},
      {"x-euc-jp", "\xA4\xA2", "\u3042"},
      {"csiso2022jp", "\x1B$B$\"\x1B(B", "\u3042"},
      {"sjis", "\x82\xA0", "\u3042"},
      {"korean", "\xB0\xA1", "\uAC00"},
      {"hz-gb-2312", "abc", "\uFFFD"},
      {"replacement", "", ""},
      {"unicodefffe",
       std::string_view("\x00"
                        "A",
                        2),
       "A"},
      {"ucs-2", std::string_view("A\x00", 2), "A"},
      {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
  };
  for (const auto& c : cases) {
    const std::string content_type = "text/plain; charset=" + std::string(c.label);
    EXPECT_EQ(decode_text(c.bytes, content_type), c.text) << content_type;
  }
}

TEST(Charset, AByteOrderMarkOverridesTheLabelAndIsRemoved) {
  struct Case {
    std::string_view bytes;
    std::string_view content_type;
    std::string_view text;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF\xC3\xA9", "text/plain; charset=latin1", "\u00E9"},
      {std::string_view("\xFF\xFE\xE9\x00", 4), "application/json; charset=utf-8", "\u00E9"},
      {std::string_view("\xFE\xFF\x00\xE9", 4), "application/json; charset=shift_jis", "\u00E9"},
      {"\xEF\xBB\xBF", "", ""},
      {"\xEF\xBB", "", "\uFFFD"},  // an incomplete mark is just malformed UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text);
}

TEST(Charset, MalformedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string_view content_type;
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"",
       "a\x80"
       "b\xFF",
       "a\uFFFD"
       "b\uFFFD"},
      {"",
       "\xF0\x9F\x92"
       "A",
       "\uFFFD"
       "A"},                                                 // a truncated sequence is one U+FFFD
      {"", "\xC0\x80", "\uFFFD\uFFFD"},                      // overlong
      {"", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"text/plain; charset=utf-16le",
       std::string_view("\x3D\xD8"
                        "A\x00"
                        "B",
                        5),
       "\uFFFD"
       "A\uFFFD"},                                            // lone surrogate, odd trailing byte
      {"text/plain; charset=shift_jis", "a\xA0", "a\uFFFD"},  // not ICU's U+001A
      {"text/plain; charset=iso-8859-8", "\xA1", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text);
}

TEST(Charset, LongBodiesDecodeWholeAcrossTheConvertersSlices) {
  // The converter is fed a mebibyte at a time: characters that straddle a slice's end, and
  // malformed ones there, come out as they would from one piece.
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  struct Case {
    std::string name;
    std::string content_type;
    std::string bytes;
    std::string text;
  };
  const std::string a(mebibyte - 2, 'a');
  const Case cases[] = {
      {"a UTF-16 surrogate pair", "text/plain; charset=utf-16le",
       std::string(mebibyte - 2, '\0') + std::string("\x3D\xD8\x00\xDE", 4) + "A" +
           std::string(1, '\0'),
       std::string((mebibyte - 2) / 2, '\0') + "\U0001F600A"},
      {"a UTF-8 character", "", a + "\xE2\x82\xAC" + a, a + "\u20AC" + a},
      {"a truncated UTF-8 character", "", a + "\xE2\x82" + "b", a + "\uFFFD" + "b"},
      {"three mebibytes of windows-1252", "text/plain; charset=latin1",
       std::string(3 * mebibyte, '\xE9'),
       [&] {
         std::string text;
         for (std::size_t i = 0; i < 3 * mebibyte; ++i) text += "\u00E9";
         return text;
       }()},
  };
  for (const auto& c : cases) {
    const std::string decoded = decode_text(c.bytes, c.content_type);
    EXPECT_EQ(decoded.size(), c.text.size()) << c.name;
    EXPECT_TRUE(decoded == c.text) << c.name;
  }
}

TEST(Charset, ReadsTheCharsetOfValidMediaTypesOnly) {
  struct Case {
    std::string_view content_type;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {"text/html; charset=latin1", "latin1"},
      {"text/html;charset=\"lat\\in1\"", "latin1"},
      {"TEXT/HTML ; CHARSET=latin1 ", "latin1"},
      {"text/html;; charset=latin1", "latin1"},
      {"text/html; a=1; charset=first; charset=second", "first"},
      {"text/html", std::nullopt},
      {"", std::nullopt},
      {"latin1", std::nullopt},
      {"text/; charset=latin1", std::nullopt},
      {"text/html; charset", std::nullopt},
      {"text/html; charset=", std::nullopt},
      {"text/html; charset = latin1", std::nullopt},
      {"text/html; charset=\"latin1", std::nullopt},
      {"text/html; charset=lat in1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;
  }
  // Whatever can't be read, or names no encoding, decodes as UTF-8.
  for (std::string_view content_type :
       {"text/html; charset", "latin1", "text/html; charset=no-such-encoding", ""}) {
    EXPECT_EQ(decode_text("\xC3\xA9", content_type), "\u00E9") << content_type;
  }
}

}  // namespace
