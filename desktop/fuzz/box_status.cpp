// The box status reader and writer: whatever the reader accepts is well-formed JSON, its record
// written out reads back equal (as an object and as the array of its fields), the writer's text
// is compact valid JSON with all thirteen keys in order, and every error names its position.
#include "box_status/box_status.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/reader.hpp"

namespace {

using halvane_app::box_status::read_box_status;
using halvane_app::box_status::write_box_status;
using nlohmann::json;

constexpr std::string_view kKeys[] = {
    "tor_bootstrap", "wifi_connected",      "wifi_ssid",         "bridges_count", "noise_active",
    "jitter_active", "led_color",           "uptime_seconds",    "setup_done",    "paused",
    "local_ip",      "pi_update_available", "pi_update_version",
};

// "<message> at line L column C", L from 1.
bool ends_with_position(std::string_view text) {
  const auto at = text.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  const auto column = text.find(" column ", at);
  if (column == std::string_view::npos) return false;
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view line = text.substr(at + 9, column - at - 9);
  return digits(line) && line != "0" && digits(text.substr(column + 8));
}

// The record as the array form: its fields in declaration order.
std::string write_as_array(const json& object) {
  json fields = json::array();
  for (const auto key : kKeys) fields.push_back(object.at(std::string(key)));
  return fields.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = read_box_status(text);
  if (!read) {
    FUZZ_CHECK(ends_with_position(read.error()), read.error());
    return 0;
  }
  FUZZ_CHECK(halvane::json::parse(text).has_value(), "a record read from text that isn't JSON");

  const std::string written = write_box_status(*read);
  const auto reply = halvane_app::box_status::box_status_reply(*read);
  FUZZ_CHECK(reply.has_value() && *reply == written, written);

  const auto parsed = halvane::json::parse(written);
  FUZZ_CHECK(parsed.has_value(), written + " : " + parsed.error().text());
  FUZZ_CHECK(parsed->is_object() && parsed->size() == std::size(kKeys), written);
  // Compact, keys in declaration order, strings escaped as nlohmann's writer escapes them:
  // written again in the order read, the text comes out byte for byte the same.
  const auto ordered = nlohmann::ordered_json::parse(written);
  std::size_t index = 0;
  for (const auto& member : ordered.items()) {
    FUZZ_CHECK(member.key() == kKeys[index++], written);
  }
  FUZZ_CHECK(ordered.dump() == written, written + " / " + ordered.dump());

  const auto again = read_box_status(written);
  FUZZ_CHECK(again.has_value(), written + " : " + again.error());
  FUZZ_CHECK(*again == *read, written + " / " + write_box_status(*again));

  const std::string array = write_as_array(*parsed);
  const auto from_array = read_box_status(array);
  FUZZ_CHECK(from_array.has_value(), array + " : " + from_array.error());
  FUZZ_CHECK(*from_array == *read, array + " / " + write_box_status(*from_array));
  return 0;
}
