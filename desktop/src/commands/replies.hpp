// How command results are written for the page: records as objects in field order with nulls
// for absent fields, lists as arrays, box replies written anew with every object's keys in
// ascending byte order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace halvane_app::commands {

// A command's answer: the result as JSON text, or the text it is rejected with.
using CommandOutcome = halvane::Result<std::string, std::string>;

// A value the box answered, as compact JSON. nlohmann's objects are maps, so the keys come out
// sorted at every depth and a key the box repeated appears once, with its last value.
std::string write_box_reply(const nlohmann::json& reply);

// One network of a Wi-Fi scan.
struct WifiNetwork {
  std::string ssid;
  std::uint8_t signal = 0;  // percent, as the box reports it
  std::string security;

  friend bool operator==(const WifiNetwork&, const WifiNetwork&) = default;
};

// The networks of a scan reply, {"networks": [...]}, in its order, none dropped. Per element:
// "ssid" and "security" when they are strings, else ""; "signal" when it is a non-negative
// integer, its low 8 bits, else 0. Fails with "Missing 'networks' field in response" (not an
// object, or no such key) or "'networks' is not an array".
halvane::Result<std::vector<WifiNetwork>, std::string> read_scan_reply(const nlohmann::json& reply);

// [{"ssid":...,"signal":...,"security":...}, ...], keys in that order.
std::string write_wifi_networks(const std::vector<WifiNetwork>& networks);

// A JSON array of strings, in order.
std::string write_texts(const std::vector<std::string>& texts);

}  // namespace halvane_app::commands
