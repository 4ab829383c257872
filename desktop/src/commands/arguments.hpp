// Reading a command's JSON arguments from a call, by exact key, one kind at a time. Every
// failure is already the page's rejection text:
//
//   "invalid args `{key}` for command `{command}`: {reason}"
//
// with the reason one of
//   "command {command} missing required key {key}"
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid type: {found}, expected {wanted}"    e.g. "invalid type: integer `7`, expected a
//   string" "invalid value: {found}, expected {wanted}"   e.g. "invalid value: integer `256`,
//   expected u8"
//
// The wanted words are "a string" (texts, optional texts), "a boolean" (flags) and "u8" (small
// integers); what was found is named as json/describe.hpp names it. Arguments that are JSON but
// not an object have no keys. Keys a command doesn't read are never looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "command/call.hpp"

namespace halvane_app::commands {

template <class T>
using ArgumentResult = halvane::Result<T, std::string>;

// A JSON string.
ArgumentResult<std::string> text_argument(const halvane::command::Arguments& arguments,
                                          std::string_view command, std::string_view key);
// true or false; nothing else, the strings "true" and "false" neither.
ArgumentResult<bool> flag_argument(const halvane::command::Arguments& arguments,
                                   std::string_view command, std::string_view key);
// An integer from 0 to 255 written without fraction or exponent.
ArgumentResult<std::uint8_t> u8_argument(const halvane::command::Arguments& arguments,
                                         std::string_view command, std::string_view key);
// A JSON string; an absent key or null reads as none.
ArgumentResult<std::optional<std::string>> optional_text_argument(
    const halvane::command::Arguments& arguments, std::string_view command, std::string_view key);

}  // namespace halvane_app::commands
