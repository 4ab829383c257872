// A release's date and time with its UTC offset: read from RFC 3339 text, written for the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane_app::updater {

// A calendar date and time of day in the offset's local time, as the release gave it.
struct OffsetDateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1 to 12
  std::uint8_t day = 1;    // 1 to the month's length
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;     // below 1 000 000 000
  std::int32_t offset_seconds = 0;  // east of UTC is positive

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// Reads "2025-01-05T07:08:09.5-02:00": a four-digit year, the "T" (or "t"), an optional fraction
// of any length (digits past the nanosecond are dropped), and "Z" (or "z") or a ±HH:MM offset.
// Leap seconds (second 60) are refused. The error says what is wrong.
halvane::Result<OffsetDateTime> parse_rfc3339(std::string_view text);

// Writes the date as the page shows it: "2025-01-05 7:08:09.5 -02:00:00". The year has at least
// four digits, a minus sign when negative and a plus sign from five digits on; the hour has no
// leading zero; the fraction is the nanoseconds without trailing zeros, at least one digit; the
// offset has hours, minutes and seconds.
std::string format_release_date(const OffsetDateTime& date);

}  // namespace halvane_app::updater
