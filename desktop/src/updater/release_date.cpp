/*
 * Parses and formats RFC 3339 date-times. parse_rfc3339 walks the text once with a Cursor and
 * checks each field's digit count and range, including the day against the month's length in leap
 * years. It fails with a message quoting the text and naming the first problem found.
 * format_release_date writes an OffsetDateTime back out in a fixed layout, with the offset given
 * down to the second.
 */
#include "updater/release_date.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "updater/text.hpp"

namespace halvane_app::updater {

namespace {

using halvane::fail;
using halvane::Result;

// Gregorian rule: 2024 and 2000 are leap years, while 1900 is not, being divisible by 100 but not
// by 400.
bool is_leap_year(std::int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1 to 12, which parse_rfc3339 checks before calling.
int days_in_month(std::int32_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Walks the text left to right; every read either consumes what it expects or reports it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ == text_.size(); }
  std::optional<char> peek() const {
    return at_end() ? std::nullopt : std::optional<char>(text_[position_]);
  }
  void skip() { ++position_; }

  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end() || text_[position_] < '0' || text_[position_] > '9') return std::nullopt;
      value = value * 10 + (text_[position_++] - '0');
    }
    return value;
  }

  // Advances only on a match, so a failed expect('T') leaves the cursor in place for expect('t').
  bool expect(char wanted) {
    if (at_end() || text_[position_] != wanted) return false;
    ++position_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// Fields are checked left to right, and the first fault decides the message. The result is
// returned only once the whole text has been consumed.
halvane::Result<OffsetDateTime> parse_rfc3339(std::string_view text) {
  auto failure = [&](std::string_view reason) -> Result<OffsetDateTime> {
    return fail(concat({"\"", text, "\" is not an RFC 3339 date and time: ", reason}));
  };
  Cursor cursor(text);
  OffsetDateTime date;

  const auto year = cursor.digits(4);
  if (!year) return failure("the year needs four digits");
  if (!cursor.expect('-')) return failure("a \"-\" must follow the year");
  const auto month = cursor.digits(2);
  if (!month) return failure("the month needs two digits");
  if (*month < 1 || *month > 12)
    return failure(concat({"there is no month ", std::to_string(*month)}));
  if (!cursor.expect('-')) return failure("a \"-\" must follow the month");
  const auto day = cursor.digits(2);
  if (!day) return failure("the day needs two digits");
  if (*day < 1 || *day > days_in_month(*year, *month)) {
    return failure(concat({"the month has no day ", std::to_string(*day)}));
  }
  // Both T and t are accepted, as are Z and z below; a space between the date and the time is
  // rejected.
  if (!cursor.expect('T') && !cursor.expect('t')) {
    return failure("a \"T\" must separate the date from the time");
  }
  const auto hour = cursor.digits(2);
  if (!hour) return failure("the hour needs two digits");
  if (*hour > 23) return failure(concat({"there is no hour ", std::to_string(*hour)}));
  if (!cursor.expect(':')) return failure("a \":\" must follow the hour");
  const auto minute = cursor.digits(2);
  if (!minute) return failure("the minute needs two digits");
  if (*minute > 59) return failure(concat({"there is no minute ", std::to_string(*minute)}));
  if (!cursor.expect(':')) return failure("a \":\" must follow the minute");
  const auto second = cursor.digits(2);
  if (!second) return failure("the second needs two digits");
  // 60 is tested on its own so that a leap second gets its own message rather than "there is no
  // second".
  if (*second == 60) return failure("leap seconds are not supported");
  if (*second > 59) return failure(concat({"there is no second ", std::to_string(*second)}));

  // Every fraction digit is read, but only the first nine are kept, truncated rather than rounded.
  // ".5" pads to 500000000, and ".1234567891" gives 123456789.
  if (cursor.expect('.')) {
    int fraction_digits = 0;
    std::uint32_t nanosecond = 0;
    while (const auto digit = cursor.digits(1)) {
      if (fraction_digits < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(*digit);
      ++fraction_digits;
    }
    if (fraction_digits == 0) return failure("the fraction of the second needs a digit");
    for (int i = fraction_digits; i < 9; ++i) nanosecond *= 10;
    date.nanosecond = nanosecond;
  }

  if (cursor.expect('Z') || cursor.expect('z')) {
    date.offset_seconds = 0;
  } else {
    const auto sign = cursor.peek();
    if (sign != '+' && sign != '-')
      return failure("the UTC offset (\"Z\", \"+HH:MM\" or \"-HH:MM\") is missing");
    cursor.skip();
    const auto offset_hours = cursor.digits(2);
    if (!offset_hours) return failure("the offset's hours need two digits");
    if (*offset_hours > 23) return failure("the offset's hours are out of range");
    if (!cursor.expect(':')) return failure("a \":\" must follow the offset's hours");
    const auto offset_minutes = cursor.digits(2);
    if (!offset_minutes) return failure("the offset's minutes need two digits");
    if (*offset_minutes > 59) return failure("the offset's minutes are out of range");
    // For -05:30, the magnitude is 5 * 3600 + 30 * 60 = 19800, stored as -19800.
    const int magnitude = *offset_hours * 3600 + *offset_minutes * 60;
    date.offset_seconds = sign == '-' ? -magnitude : magnitude;
  }
  // Anything after the offset, even a trailing blank, fails the whole text.
  if (!cursor.at_end()) return failure("unexpected text after the UTC offset");

  date.year = *year;
  date.month = static_cast<std::uint8_t>(*month);
  date.day = static_cast<std::uint8_t>(*day);
  date.hour = static_cast<std::uint8_t>(*hour);
  date.minute = static_cast<std::uint8_t>(*minute);
  date.second = static_cast<std::uint8_t>(*second);
  return date;
}

// 2024-03-07T09:05:00.5+01:00 is written as 2024-03-07 9:05:00.5 +01:00:00. The hour is unpadded,
// at least one fraction digit is kept (zero nanoseconds give ".0"), and the offset carries
// seconds.
std::string format_release_date(const OffsetDateTime& date) {
  const long long year = date.year;
  // %04lld prints only the magnitude, so the sign is added separately for years outside 0 to 9999:
  // -44 becomes -0044 and 12345 becomes +12345.
  const char* year_sign = year < 0 ? "-" : (year >= 10000 ? "+" : "");

  // The nanoseconds as nine digits, then without their trailing zeros but keeping one digit.
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(date.nanosecond));
  std::string fraction_text(fraction);
  while (fraction_text.size() > 1 && fraction_text.back() == '0') fraction_text.pop_back();

  // An offset of -19800 prints as -05:30:00, since 19800 / 3600 = 5, 19800 / 60 % 60 = 30 and
  // 19800 % 60 = 0.
  const long offset = date.offset_seconds;
  const long offset_magnitude = std::labs(offset);

  char text[96];
  std::snprintf(text, sizeof text, "%s%04lld-%02u-%02u %u:%02u:%02u.%s %c%02ld:%02ld:%02ld",
                year_sign, std::llabs(year), unsigned{date.month}, unsigned{date.day},
                unsigned{date.hour}, unsigned{date.minute}, unsigned{date.second},
                fraction_text.c_str(), offset < 0 ? '-' : '+', offset_magnitude / 3600,
                offset_magnitude / 60 % 60, offset_magnitude % 60);
  return text;
}

}  // namespace halvane_app::updater
