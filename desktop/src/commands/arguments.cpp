/*
 * Pulls single typed values out of a command's arguments. Each public reader first calls look_up,
 * which tells apart three cases: a bytes payload (an error), an absent key or non-object arguments
 * (a null pointer), and a found value. It then checks the JSON type and range and converts the
 * value. Every failure is built through rejection, so all messages share the same frame, with the
 * type and value parts worded by json/describe.hpp.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "json/describe.hpp"

namespace halvane_app::commands {

namespace {

using halvane::fail;
using nlohmann::json;

std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  // The command and key appear twice, in the frame and in the reason, e.g. "invalid args `ssid`
  // for command `setup_wifi`: command setup_wifi missing required key ssid".
  return rejection(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string wrong_type(std::string_view command, std::string_view key, const json& value,
                       std::string_view wanted) {
  return rejection(command, key,
                   halvane::json::invalid_type(halvane::json::describe(value), wanted));
}

// The value under `key`: nullptr when the key is absent or the arguments aren't an object; the
// failure text for a bytes payload.
halvane::Result<const json*, std::string> look_up(const halvane::command::Arguments& arguments,
                                                  std::string_view command, std::string_view key) {
  // Arguments is a variant; anything other than its json alternative is treated as a bytes
  // payload.
  const json* object = std::get_if<json>(&arguments);
  if (object == nullptr) {
    return fail(rejection(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }
  // Non-object JSON, such as an array or null, behaves as if every key were absent, so required
  // keys report missing.
  if (!object->is_object()) return static_cast<const json*>(nullptr);
  const auto& members = object->get_ref<const json::object_t&>();
  const auto found = members.find(key);
  if (found == members.end()) return static_cast<const json*>(nullptr);
  // Points into the caller's arguments and stays valid only while those arguments live unchanged.
  return &found->second;
}

}  // namespace

ArgumentResult<std::string> text_argument(const halvane::command::Arguments& arguments,
                                          std::string_view command, std::string_view key) {
  auto value = look_up(arguments, command, key);
  if (!value) return fail(std::move(value).error());
  if (*value == nullptr) return fail(missing_key(command, key));
  if (!(*value)->is_string()) return fail(wrong_type(command, key, **value, "a string"));
  return (*value)->get<std::string>();
}

ArgumentResult<bool> flag_argument(const halvane::command::Arguments& arguments,
                                   std::string_view command, std::string_view key) {
  auto value = look_up(arguments, command, key);
  if (!value) return fail(std::move(value).error());
  if (*value == nullptr) return fail(missing_key(command, key));
  if (!(*value)->is_boolean()) return fail(wrong_type(command, key, **value, "a boolean"));
  return (*value)->get<bool>();
}

ArgumentResult<std::uint8_t> u8_argument(const halvane::command::Arguments& arguments,
                                         std::string_view command, std::string_view key) {
  constexpr std::string_view kWanted = "u8";
  auto value = look_up(arguments, command, key);
  if (!value) return fail(std::move(value).error());
  if (*value == nullptr) return fail(missing_key(command, key));
  const json& found = **value;
  // Checked before the signed branch because is_number_integer is also true for unsigned values.
  // 255 passes; 256 fails with an invalid-value error.
  if (found.is_number_unsigned()) {
    const auto number = found.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint8_t>::max()) {
      return fail(rejection(command, key,
                            halvane::json::invalid_value(halvane::json::describe(found), kWanted)));
    }
    return static_cast<std::uint8_t>(number);
  }
  if (found.is_number_integer()) {  // below zero: the reader keeps non-negative ones unsigned
    const auto number = found.get<std::int64_t>();
    // Values reaching here are negative, e.g. -1, and end in an invalid-value error. The range
    // test also covers a non-negative signed value.
    if (number >= 0 && number <= std::numeric_limits<std::uint8_t>::max()) {
      return static_cast<std::uint8_t>(number);
    }
    return fail(rejection(command, key,
                          halvane::json::invalid_value(halvane::json::describe(found), kWanted)));
  }
  // Floats such as 7.0, strings, booleans and null get an invalid-type error naming u8.
  return fail(wrong_type(command, key, found, kWanted));
}

ArgumentResult<std::optional<std::string>> optional_text_argument(
    const halvane::command::Arguments& arguments, std::string_view command, std::string_view key) {
  auto value = look_up(arguments, command, key);
  if (!value) return fail(std::move(value).error());
  // Both an absent key and null give none, but a bytes payload has already failed through look_up.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return fail(wrong_type(command, key, **value, "a string"));
  return std::optional<std::string>((*value)->get<std::string>());
}

}  // namespace halvane_app::commands
