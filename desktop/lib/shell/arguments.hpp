// Reading the named JSON arguments of a built-in command. Failures carry the shell's rejection text
// "invalid args `<key>` for command `<command>`: <reason>", ready to send.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "command/call.hpp"

namespace halvane::shell::args {

// A required JSON value of any type.
Result<nlohmann::json> value(std::string_view command, const command::Arguments& arguments,
                             std::string_view key);
Result<std::string> text(std::string_view command, const command::Arguments& arguments,
                         std::string_view key);
// Absent or null reads as none.
Result<std::optional<std::string>> optional_text(std::string_view command,
                                                 const command::Arguments& arguments,
                                                 std::string_view key);
Result<std::vector<std::string>> texts(std::string_view command,
                                       const command::Arguments& arguments, std::string_view key);
// A JSON integer from 0 to 2^32-1.
Result<unsigned> id(std::string_view command, const command::Arguments& arguments,
                    std::string_view key);

}  // namespace halvane::shell::args
