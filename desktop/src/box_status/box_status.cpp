/*
 * Converts BoxStatus to and from JSON text. Reading goes through StatusReader, which walks the
 * text once with the JSON reader. It accepts an object keyed by name or a positional array, stores
 * each field as it is read, and finishes by checking that nothing but the record follows. Field
 * readers report either an error already placed by the reader or a bare complaint string, which
 * the record reader places where it stops. Writing appends each key and value in kKeys order with
 * its own string escaping, giving one compact object.
 */
#include "box_status/box_status.hpp"

#include <array>
#include <bitset>
#include <utility>

namespace halvane_app::box_status {

namespace {

namespace json = halvane::json;

constexpr std::size_t kFieldCount = 13;
constexpr std::size_t kRequiredFields = 9;  // the first nine have no default
// The index in this table is the field number shared by read_field, write_into and the array form.
// Reordering it alone would shift values into the wrong fields.
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "tor_bootstrap", "wifi_connected",      "wifi_ssid",         "bridges_count", "noise_active",
    "jitter_active", "led_color",           "uptime_seconds",    "setup_done",    "paused",
    "local_ip",      "pi_update_available", "pi_update_version",
};
constexpr std::string_view kRecordName = "struct BoxStatus";
// Must agree with kFieldCount; it appears in the short-array error, e.g. "invalid length 5,
// expected struct BoxStatus with 13 elements".
constexpr std::string_view kRecordLength = "struct BoxStatus with 13 elements";

// Linear search over the 13 keys with exact, case-sensitive comparison, so "Paused" counts as an
// unknown key.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

template <class T>
halvane::Result<T, FieldError> lift(json::Result<T> read) {
  if (!read) return halvane::fail(FieldError(std::move(read).error()));
  return std::move(*read);
}

// A JSON integer without sign, fraction or exponent, below 2^64: its low 8 bits.
std::optional<std::uint8_t> low_byte(const json::Number& number) {
  // Negative integers and numbers with a fraction or exponent have another kind and are refused.
  // 300 keeps 300 & 0xFF = 44, and 256 gives 0.
  if (number.kind != json::Number::Kind::unsigned_integer) return std::nullopt;
  return static_cast<std::uint8_t>(number.unsigned_value & 0xFFu);
}

// "85", "85%", "85%%%", "+85", "085": an unsigned decimal up to 255 once every trailing "%" is
// gone; no white space, no other sign.
std::optional<std::uint8_t> bootstrap_from_text(std::string_view text) {
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  // Only one '+' is removed, after the '%' signs, so "++5" fails and "+5%" reads as 5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping at the first value above 255 keeps the sum from overflowing on long digit strings.
    // "256" fails at its last digit, while "0000255" still reads as 255.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up need no escape, including every byte of a multi-byte UTF-8 sequence; they
    // are copied later in one run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the unescaped run before this byte; plain_from then moves past the byte being
    // escaped.
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Appends the run after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.substr(plain_from));
  out += '"';
}

void append_key(std::string& out, std::size_t field) {
  // Field 0 opens the object, so write_into must begin with it; every later key is preceded by a
  // comma.
  out += field == 0 ? "{\"" : ",\"";
  out.append(kKeys[field]);
  out += "\":";
}

void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void write_into(std::string& out, const BoxStatus& status) {
  append_key(out, 0);
  // std::to_string receives the uint8_t promoted to int, so 85 is written as the digits 85, not as
  // a character.
  out += std::to_string(status.tor_bootstrap);
  append_key(out, 1);
  append_bool(out, status.wifi_connected);
  append_key(out, 2);
  append_json_string(out, status.wifi_ssid);
  append_key(out, 3);
  out += std::to_string(status.bridges_count);
  append_key(out, 4);
  append_bool(out, status.noise_active);
  append_key(out, 5);
  append_bool(out, status.jitter_active);
  append_key(out, 6);
  append_json_string(out, status.led_color);
  append_key(out, 7);
  out += std::to_string(status.uptime_seconds);
  append_key(out, 8);
  append_bool(out, status.setup_done);
  append_key(out, 9);
  append_bool(out, status.paused);
  append_key(out, 10);
  append_json_string(out, status.local_ip);
  append_key(out, 11);
  append_bool(out, status.pi_update_available);
  append_key(out, 12);
  // None is written as null, so all 13 keys always appear in the output.
  if (status.pi_update_version) {
    append_json_string(out, *status.pi_update_version);
  } else {
    out += "null";
  }
  out += '}';
}

// Reads one record in a single pass over the text.
class StatusReader {
 public:
  explicit StatusReader(std::string_view text) : reader_(text) {}

  json::Result<BoxStatus> read() {
    // peek gives the next character without consuming it; none means the text ended before any
    // value.
    const auto next = reader_.peek();
    if (!next) return halvane::fail(reader_.error_at_next("EOF while parsing a value"));
    json::Result<void> record;
    if (*next == '{') {
      record = read_object();
    } else if (*next == '[') {
      record = read_array();
    } else {
      // A string, number, literal or any other character is refused with an invalid-type error
      // naming "struct BoxStatus".
      return halvane::fail(reader_.invalid_type_here(kRecordName));
    }
    if (!record) return halvane::fail(std::move(record).error());
    // Anything that finish doesn't accept after the record fails the whole read, even when every
    // field was valid.
    if (auto rest = reader_.finish(); !rest) return halvane::fail(std::move(rest).error());
    // status_ is moved out, so each StatusReader reads one record only.
    return std::move(status_);
  }

 private:
  json::Result<void> read_object() {
    if (auto ok = reader_.enter(); !ok) return ok;
    // One bit per known field, used for both the duplicate check and the required-field check.
    std::bitset<kFieldCount> seen;
    bool first = true;
    while (true) {
      auto key = reader_.next_key(first);
      if (!key) return halvane::fail(std::move(key).error());
      if (!*key) break;
      const auto field = field_index(**key);
      // An unknown key still needs a well-formed value, which is parsed and dropped.
      if (!field) {
        if (auto ok = reader_.read_colon(); !ok) return ok;
        if (auto ok = reader_.skip_value(); !ok) return ok;
        continue;
      }
      // The second value of a repeated key is not read.
      if (seen[*field]) {
        return halvane::fail(
            place_in_object("duplicate field `" + std::string(kKeys[*field]) + "`"));
      }
      seen[*field] = true;
      if (auto ok = reader_.read_colon(); !ok) return ok;
      if (auto ok = read_field(*field); !ok) {
        return halvane::fail(place_in_object(std::move(ok).error()));
      }
    }
    // Only the first nine are checked, in key order: with both tor_bootstrap and led_color absent,
    // the error names tor_bootstrap. Absent optional fields keep their defaults.
    for (std::size_t field = 0; field < kRequiredFields; ++field) {
      if (!seen[field]) {
        return halvane::fail(place_in_object("missing field `" + std::string(kKeys[field]) + "`"));
      }
    }
    return reader_.end_object();
  }

  json::Result<void> read_array() {
    if (auto ok = reader_.enter(); !ok) return ok;
    bool first = true;
    // Each array position is read as the field with that number, for at most 13 reads.
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      auto more = reader_.next_element(first);
      if (!more) return halvane::fail(std::move(more).error());
      if (!*more) {
        // With 5 elements the end is seen at field 5 and the read fails with "invalid length 5".
        // With 9 to 12 elements the remaining optional fields stay at their defaults.
        if (field < kRequiredFields) {
          return halvane::fail(place_in_array("invalid length " + std::to_string(field) +
                                              ", expected " + std::string(kRecordLength)));
        }
        break;  // the fields left keep their defaults
      }
      if (auto ok = read_field(field); !ok) {
        return halvane::fail(place_in_array(std::move(ok).error()));
      }
    }
    return reader_.end_array();  // a 14th element is "trailing characters"
  }

  halvane::Result<void, FieldError> read_field(std::size_t field) {
    // Field numbers follow kKeys. The default case handles 12, pi_update_version, the only
    // optional text. The two lenient readers return FieldError directly; every other field goes
    // through lift.
    switch (field) {
      case 0:
        return store(deserialize_tor_bootstrap(reader_), status_.tor_bootstrap);
      case 1:
        return store(lift(reader_.read_bool()), status_.wifi_connected);
      case 2:
        return store(lift(reader_.read_text()), status_.wifi_ssid);
      case 3:
        return store(deserialize_bridges_count(reader_), status_.bridges_count);
      case 4:
        return store(lift(reader_.read_bool()), status_.noise_active);
      case 5:
        return store(lift(reader_.read_bool()), status_.jitter_active);
      case 6:
        return store(lift(reader_.read_text()), status_.led_color);
      case 7:
        return store(lift(reader_.read_u64()), status_.uptime_seconds);
      case 8:
        return store(lift(reader_.read_bool()), status_.setup_done);
      case 9:
        return store(lift(reader_.read_bool()), status_.paused);
      case 10:
        return store(lift(reader_.read_text()), status_.local_ip);
      case 11:
        return store(lift(reader_.read_bool()), status_.pi_update_available);
      default:
        return store(lift(reader_.read_optional_text()), status_.pi_update_version);
    }
  }

  template <class T>
  static halvane::Result<void, FieldError> store(halvane::Result<T, FieldError> read, T& into) {
    if (!read) return halvane::fail(std::move(read).error());
    into = std::move(*read);
    return {};
  }

  // An error of the record itself stands where the reader stops once it has tried to close
  // the record: past white space and a closing bracket, if that is what follows.
  json::Error place_in_object(FieldError error) {
    // Errors from the reader already carry their position and are returned as they are.
    if (auto* placed = std::get_if<json::Error>(&error)) return std::move(*placed);
    (void)reader_.end_object();
    return reader_.error_here(std::get<std::string>(std::move(error)));
  }

  json::Error place_in_array(FieldError error) {
    if (auto* placed = std::get_if<json::Error>(&error)) return std::move(*placed);
    (void)reader_.end_array();
    return reader_.error_here(std::get<std::string>(std::move(error)));
  }

  json::Reader reader_;
  BoxStatus status_;
};

}  // namespace

// Reads exactly one value, then chooses by its kind. 85 and "85%" both give 85, while 85.0 gives
// "invalid number".
halvane::Result<std::uint8_t, FieldError> deserialize_tor_bootstrap(json::Reader& reader) {
  auto value = reader.read_shallow();
  if (!value) return halvane::fail(FieldError(std::move(value).error()));
  switch (value->kind) {
    case json::Shallow::Kind::number:
      if (auto bootstrap = low_byte(value->number)) return *bootstrap;
      return halvane::fail(FieldError(std::string("invalid number")));
    case json::Shallow::Kind::string:
      if (auto bootstrap = bootstrap_from_text(value->string)) return *bootstrap;
      return halvane::fail(FieldError(std::string("invalid bootstrap string")));
    default:
      return halvane::fail(FieldError(std::string("expected number or string for tor_bootstrap")));
  }
}

// Same number rule as tor_bootstrap, but any string, even "3", is refused.
halvane::Result<std::uint8_t, FieldError> deserialize_bridges_count(json::Reader& reader) {
  auto value = reader.read_shallow();
  if (!value) return halvane::fail(FieldError(std::move(value).error()));
  if (value->kind == json::Shallow::Kind::number) {
    if (auto count = low_byte(value->number)) return *count;
    return halvane::fail(FieldError(std::string("invalid number")));
  }
  return halvane::fail(FieldError(std::string("expected number for bridges_count")));
}

halvane::Result<BoxStatus, std::string> read_box_status(std::string_view json) {
  auto status = StatusReader(json).read();
  // Only the error's text crosses this boundary.
  if (!status) return halvane::fail(status.error().text());
  return std::move(*status);
}

std::string write_box_status(const BoxStatus& status) {
  std::string out;
  out.reserve(256);
  write_into(out, status);
  return out;
}

// The command hands the record over; it ends here.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
halvane::Result<std::string, std::string> box_status_reply(BoxStatus status) {
  // Writing can't fail, so this always returns the text.
  std::string out;
  out.reserve(128);  // grows as needed
  write_into(out, status);
  return out;
}

}  // namespace halvane_app::box_status
