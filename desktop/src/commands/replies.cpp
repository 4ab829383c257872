/*
 * Writes command results and box replies as compact JSON text for the page. Also reads a Wi-Fi
 * scan reply into WifiNetwork records, giving each malformed member a default instead of failing.
 * Every text goes through compact, which replaces bad UTF-8 bytes instead of throwing.
 */
#include "commands/replies.hpp"

namespace halvane_app::commands {

namespace {

using nlohmann::json;

// Never throws: texts from the strict reader are valid UTF-8, but a bad byte must not lose the
// answer.
template <class Json>
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string string_member(const json& element, const char* key) {
  if (!element.is_object()) return {};
  const auto found = element.find(key);
  if (found == element.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::uint8_t signal_member(const json& element) {
  if (!element.is_object()) return 0;
  const auto found = element.find("signal");
  if (found == element.end()) return 0;
  // Only the low 8 bits survive the cast: a signal of 300 becomes 44.
  if (found->is_number_unsigned()) return static_cast<std::uint8_t>(found->get<std::uint64_t>());
  // Unsigned values are taken above. A signed one is accepted only when non-negative; -5 falls
  // through to 0.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint8_t>(found->get<std::int64_t>());
  }
  return 0;  // negative, fractional, a string...
}

}  // namespace

std::string write_box_reply(const json& reply) {
  return compact(reply);
}

halvane::Result<std::vector<WifiNetwork>, std::string> read_scan_reply(const json& reply) {
  if (!reply.is_object()) return halvane::fail("Missing 'networks' field in response");
  const auto networks = reply.find("networks");
  if (networks == reply.end()) return halvane::fail("Missing 'networks' field in response");
  if (!networks->is_array()) return halvane::fail("'networks' is not an array");

  std::vector<WifiNetwork> found;
  found.reserve(networks->size());
  for (const json& element : *networks) {
    found.push_back(WifiNetwork{string_member(element, "ssid"), signal_member(element),
                                string_member(element, "security")});
  }
  return found;
}

std::string write_wifi_networks(const std::vector<WifiNetwork>& networks) {
  // ordered_json keeps insertion order, so each object's keys come out as ssid, signal, security
  // instead of being sorted.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WifiNetwork& network : networks) {
    nlohmann::ordered_json object;
    object["ssid"] = network.ssid;
    object["signal"] = network.signal;
    object["security"] = network.security;
    list.push_back(std::move(object));
  }
  return compact(list);
}

std::string write_texts(const std::vector<std::string>& texts) {
  return compact(json(texts));
}

}  // namespace halvane_app::commands
