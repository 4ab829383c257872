// BoxStatus: the box's state as it reports it in every "status" event, and its JSON forms.
//
// Reading takes an object (keys compared exactly; unknown keys are read and dropped) or an
// array of the fields in declaration order (at least the nine required ones). Writing gives one
// compact object with all 13 keys in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace halvane_app::box_status {

// Fields in declaration order, which is also the key order and the array order. The first nine
// are required; the last four default to false, "", false and none when absent.
struct BoxStatus {
  std::uint8_t tor_bootstrap = 0;  // percent, 100 = ready
  bool wifi_connected = false;
  std::string wifi_ssid;
  std::uint8_t bridges_count = 0;
  bool noise_active = false;
  bool jitter_active = false;
  std::string led_color;
  std::uint64_t uptime_seconds = 0;
  bool setup_done = false;
  bool paused = false;
  std::string local_ip;
  bool pi_update_available = false;
  std::optional<std::string> pi_update_version;

  bool operator==(const BoxStatus&) const = default;
};

// The text of the error, with the position where reading stopped, e.g.
// "missing field `led_color` at line 1 column 180".
halvane::Result<BoxStatus, std::string> read_box_status(std::string_view json);

std::string write_box_status(const BoxStatus& status);

// The result body of get_status: write_box_status's text.
halvane::Result<std::string, std::string> box_status_reply(BoxStatus status);

// What a field reader reports: an error of the text itself, already placed by the JSON reader,
// or a complaint about a well-formed value ("invalid number"), which the record reader places
// where it stops reading the record.
using FieldError = std::variant<halvane::json::Error, std::string>;

// The lenient readers of tor_bootstrap and bridges_count; each reads its value once.
//  - tor_bootstrap: a non-negative integer below 2^64 gives its low 8 bits; any other number is
//    "invalid number"; a string loses every trailing "%" and must then be an unsigned decimal
//    up to 255 ("+7" and "007" read as 7), else "invalid bootstrap string"; null, booleans,
//    arrays and objects are "expected number or string for tor_bootstrap".
//  - bridges_count: integers as above, other numbers "invalid number", anything else
//    "expected number for bridges_count".
halvane::Result<std::uint8_t, FieldError> deserialize_tor_bootstrap(halvane::json::Reader& reader);
halvane::Result<std::uint8_t, FieldError> deserialize_bridges_count(halvane::json::Reader& reader);

}  // namespace halvane_app::box_status
