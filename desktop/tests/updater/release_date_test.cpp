/*
 * Checks the release-date code both ways: parse_rfc3339 turns RFC 3339 text into an OffsetDateTime
 * or an error message, and format_release_date writes an OffsetDateTime in the form shown on the
 * page. The first test chains the two, the second checks the refusal messages, and the third
 * builds OffsetDateTime values directly to reach years and offsets that RFC 3339 text cannot hold.
 */
#include "updater/release_date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvane_app::updater::format_release_date;
using halvane_app::updater::OffsetDateTime;
using halvane_app::updater::parse_rfc3339;

TEST(ReleaseDate, ReadsRfc3339AndWritesThePageForm) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // The page form drops the hour's leading zero, trims trailing zeros from the fraction but keeps
  // at least one digit (".1200" gives ".12", no fraction gives ".0"), and adds seconds to the
  // offset; "Z", "+00:00" and "-00:00" all give "+00:00:00", and lowercase "t" and "z" are
  // accepted.
  const Case cases[] = {
      {"2025-01-05T07:08:09.5-02:00", "2025-01-05 7:08:09.5 -02:00:00"},
      {"2025-03-01T09:30:00Z", "2025-03-01 9:30:00.0 +00:00:00"},
      {"2025-03-01T12:00:00+00:00", "2025-03-01 12:00:00.0 +00:00:00"},
      {"2025-03-01t12:00:00z", "2025-03-01 12:00:00.0 +00:00:00"},
      {"2025-03-01T12:00:00-00:00", "2025-03-01 12:00:00.0 +00:00:00"},
      {"2024-02-29T23:59:59.123456789+05:30", "2024-02-29 23:59:59.123456789 +05:30:00"},
      {"2000-02-29T00:00:00.000000001-23:59", "2000-02-29 0:00:00.000000001 -23:59:00"},
      {"0001-01-01T00:00:00.1200Z", "0001-01-01 0:00:00.12 +00:00:00"},
      // Digits past the nanosecond are dropped, not rounded.
      {"2025-12-31T10:00:00.1234567899Z", "2025-12-31 10:00:00.123456789 +00:00:00"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto date = parse_rfc3339(test.text);
    // ASSERT ends the case on a parse failure before *date is read.
    ASSERT_TRUE(date) << date.error();
    EXPECT_EQ(format_release_date(*date), test.shown);
  }
}

TEST(ReleaseDate, RefusesMalformedDatesSayingWhy) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Checks run left to right, so "12025" fails on the "-" expected after four digits and
  // "2025-01-05" on the missing "T". Day limits follow the leap-year rule: 2000 and 2024 have 29
  // February, 1900 and 2025 don't. Second 60 has its own message, apart from 61.
  const Case cases[] = {
      {"", "the year needs four digits"},
      {"12025-01-01T00:00:00Z", "a \"-\" must follow the year"},
      {"2025-1-05T07:08:09Z", "the month needs two digits"},
      {"2025-13-01T00:00:00Z", "there is no month 13"},
      {"2025-00-01T00:00:00Z", "there is no month 0"},
      {"2025-02-29T00:00:00Z", "the month has no day 29"},
      {"1900-02-29T00:00:00Z", "the month has no day 29"},
      {"2025-04-31T00:00:00Z", "the month has no day 31"},
      {"2025-01-00T00:00:00Z", "the month has no day 0"},
      {"2025-01-05", "a \"T\" must separate the date from the time"},
      {"2025-01-05 07:08:09Z", "a \"T\" must separate the date from the time"},
      {"2025-01-05T24:00:00Z", "there is no hour 24"},
      {"2025-01-05T07:60:00Z", "there is no minute 60"},
      {"2025-01-05T07:08:60Z", "leap seconds are not supported"},
      {"2025-01-05T07:08:61Z", "there is no second 61"},
      {"2025-01-05T07:08Z", "a \":\" must follow the minute"},
      {"2025-01-05T07:08:09", "the UTC offset (\"Z\", \"+HH:MM\" or \"-HH:MM\") is missing"},
      {"2025-01-05T07:08:09.Z", "the fraction of the second needs a digit"},
      {"2025-01-05T07:08:09+24:00", "the offset's hours are out of range"},
      {"2025-01-05T07:08:09+02:60", "the offset's minutes are out of range"},
      {"2025-01-05T07:08:09+0200", "a \":\" must follow the offset's hours"},
      {"2025-01-05T07:08:09+02", "a \":\" must follow the offset's hours"},
      {"2025-01-05T07:08:09Zx", "unexpected text after the UTC offset"},
      {"2025-01-05T07:08:09+02:00:00", "unexpected text after the UTC offset"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto date = parse_rfc3339(test.text);
    ASSERT_FALSE(date);
    EXPECT_EQ(date.error(), std::string("\"")
                                .append(test.text)
                                .append("\" is not an RFC 3339 date and time: ")
                                .append(test.reason));
  }
}

TEST(ReleaseDate, WritesYearsFractionsAndOffsetsOfAnySize) {
  struct Case {
    OffsetDateTime date;
    const char* shown;
  };
  // Fields are year, month, day, hour, minute, second, nanosecond and offset in seconds. Years
  // below zero take "-" and years above 9999 take "+"; 3723 seconds is 1 h 2 min 3 s, so
  // "+01:02:03"; 10 nanoseconds write as ".00000001".
  const Case cases[] = {
      {{0, 1, 2, 0, 0, 0, 0, 0}, "0000-01-02 0:00:00.0 +00:00:00"},
      {{999, 1, 2, 3, 4, 5, 500'000'000, 0}, "0999-01-02 3:04:05.5 +00:00:00"},
      {{-1, 12, 31, 23, 59, 59, 10, 0}, "-0001-12-31 23:59:59.00000001 +00:00:00"},
      {{-12345, 6, 7, 8, 9, 10, 0, 0}, "-12345-06-07 8:09:10.0 +00:00:00"},
      {{9999, 6, 7, 8, 9, 10, 0, 0}, "9999-06-07 8:09:10.0 +00:00:00"},
      {{10000, 6, 7, 8, 9, 10, 0, 0}, "+10000-06-07 8:09:10.0 +00:00:00"},
      {{2025, 1, 1, 0, 0, 0, 0, 3723}, "2025-01-01 0:00:00.0 +01:02:03"},
      {{2025, 1, 1, 0, 0, 0, 0, -1}, "2025-01-01 0:00:00.0 -00:00:01"},
      {{2025, 1, 1, 0, 0, 0, 999'999'999, -86399}, "2025-01-01 0:00:00.999999999 -23:59:59"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(format_release_date(test.date), test.shown);
  }
}

}  // namespace
