// The dispatcher's name matching and argument readers, given any name, any key and any
// arguments: a name matches exactly the command that bears it; each reader's answer is the one
// its kind's rules give (value, missing key, wrong type, wrong value, bytes payload), worded as
// the page's rejection text for that key and command; the three commands with arguments build
// their request from what the readers give, failing with the first bad argument's text, and the
// others build theirs whatever the arguments are.
//
// Nothing runs a command here: the kill-switch commands would change the machine's firewall and
// the others talk to the box, so only the reading half of a call is driven.
//
// Input: the command name up to the first line feed, a key up to the second, then the arguments:
// JSON when they read as JSON, else a bytes payload.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "command/call.hpp"
#include "commands/arguments.hpp"
#include "commands/box_commands.hpp"
#include "commands/command_table.hpp"
#include "json/describe.hpp"
#include "logging/logging.hpp"

namespace {

namespace commands = halvane_app::commands;
using commands::ArgumentResult;
using commands::CommandId;
using halvane::command::Arguments;
using nlohmann::json;

std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// What a reader of any kind finds under the key: the failure text for a bytes payload, or the
// value (nullptr when the key is absent or the arguments are no object).
struct Lookup {
  std::optional<std::string> bytes_failure;
  const json* value = nullptr;
};

Lookup look_up(const Arguments& arguments, std::string_view command, std::string_view key) {
  const json* object = std::get_if<json>(&arguments);
  if (object == nullptr) {
    return {rejection(command, key,
                      fmt::format("command {} expected a value for key {} but the IPC call used "
                                  "a bytes payload",
                                  command, key)),
            nullptr};
  }
  if (!object->is_object()) return {};
  const auto found = object->find(std::string(key));
  return {std::nullopt, found == object->end() ? nullptr : &*found};
}

std::string missing(std::string_view command, std::string_view key) {
  return rejection(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string wrong_type(std::string_view command, std::string_view key, const json& value,
                       std::string_view wanted) {
  return rejection(command, key,
                   halvane::json::invalid_type(halvane::json::describe(value), wanted));
}

template <class T>
ArgumentResult<T> expected_required(const Arguments& arguments, std::string_view command,
                                    std::string_view key, bool (json::*is_kind)() const noexcept,
                                    std::string_view wanted) {
  const Lookup found = look_up(arguments, command, key);
  if (found.bytes_failure) return halvane::fail(*found.bytes_failure);
  if (found.value == nullptr) return halvane::fail(missing(command, key));
  if (!(found.value->*is_kind)())
    return halvane::fail(wrong_type(command, key, *found.value, wanted));
  return found.value->get<T>();
}

ArgumentResult<std::uint8_t> expected_u8(const Arguments& arguments, std::string_view command,
                                         std::string_view key) {
  const Lookup found = look_up(arguments, command, key);
  if (found.bytes_failure) return halvane::fail(*found.bytes_failure);
  if (found.value == nullptr) return halvane::fail(missing(command, key));
  const json& value = *found.value;
  if (!value.is_number_integer()) return halvane::fail(wrong_type(command, key, value, "u8"));
  // Signed when written with a minus sign, "-0" too, which is zero all the same.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= 255
                            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
  if (in_range) return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  return halvane::fail(
      rejection(command, key, halvane::json::invalid_value(halvane::json::describe(value), "u8")));
}

ArgumentResult<std::optional<std::string>> expected_optional_text(const Arguments& arguments,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  const Lookup found = look_up(arguments, command, key);
  if (found.bytes_failure) return halvane::fail(*found.bytes_failure);
  if (found.value == nullptr || found.value->is_null()) return std::optional<std::string>();
  if (!found.value->is_string()) {
    return halvane::fail(wrong_type(command, key, *found.value, "a string"));
  }
  return std::optional<std::string>(found.value->get<std::string>());
}

ArgumentResult<std::string> expected_text(const Arguments& arguments, std::string_view command,
                                          std::string_view key) {
  return expected_required<std::string>(arguments, command, key, &json::is_string, "a string");
}

ArgumentResult<bool> expected_flag(const Arguments& arguments, std::string_view command,
                                   std::string_view key) {
  return expected_required<bool>(arguments, command, key, &json::is_boolean, "a boolean");
}

template <class T>
bool same(const ArgumentResult<T>& a, const ArgumentResult<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error() == b.error();
}

template <class T>
std::string show(const ArgumentResult<T>& result) {
  return result ? std::string("(value)") : result.error();
}

void check_readers(const Arguments& arguments, std::string_view command, std::string_view key) {
  const auto text = commands::text_argument(arguments, command, key);
  const auto text_wanted = expected_text(arguments, command, key);
  FUZZ_CHECK(same(text, text_wanted), show(text) + " / " + show(text_wanted));

  const auto flag = commands::flag_argument(arguments, command, key);
  const auto flag_wanted = expected_flag(arguments, command, key);
  FUZZ_CHECK(same(flag, flag_wanted), show(flag) + " / " + show(flag_wanted));

  const auto small = commands::u8_argument(arguments, command, key);
  const auto small_wanted = expected_u8(arguments, command, key);
  FUZZ_CHECK(same(small, small_wanted), show(small) + " / " + show(small_wanted));

  const auto optional = commands::optional_text_argument(arguments, command, key);
  const auto optional_wanted = expected_optional_text(arguments, command, key);
  FUZZ_CHECK(same(optional, optional_wanted), show(optional) + " / " + show(optional_wanted));
}

// The request body the command builds from its arguments, or its first bad argument's text.
halvane::Result<json, std::string> expected_body(CommandId id, const Arguments& arguments) {
  const std::string name(commands::command_name(id));
  switch (id) {
    case CommandId::setup_wifi: {
      auto ssid = expected_text(arguments, name, "ssid");
      if (!ssid) return halvane::fail(ssid.error());
      auto password = expected_text(arguments, name, "password");
      if (!password) return halvane::fail(password.error());
      return json{{"password", *password}, {"ssid", *ssid}};
    }
    case CommandId::setup_bridges: {
      auto bridges = expected_text(arguments, name, "bridges");
      if (!bridges) return halvane::fail(bridges.error());
      auto skip = expected_flag(arguments, name, "skip");
      if (!skip) return halvane::fail(skip.error());
      return json{{"bridges", *bridges}, {"skip", *skip}};
    }
    case CommandId::setup_tier: {
      auto tier = expected_u8(arguments, name, "tier");
      if (!tier) return halvane::fail(tier.error());
      auto account = expected_optional_text(arguments, name, "account");
      if (!account) return halvane::fail(account.error());
      return json{{"account", *account ? json(**account) : json(nullptr)}, {"tier", *tier}};
    }
    default:
      return json();  // no arguments read
  }
}

void check_request(CommandId id, const Arguments& arguments) {
  const auto request = commands::prepare_box_request(id, arguments);
  const auto wanted = expected_body(id, arguments);
  FUZZ_CHECK(request.has_value() == wanted.has_value(), request ? wanted.error() : request.error());
  if (!request) {
    FUZZ_CHECK(request.error() == wanted.error(), request.error() + " / " + wanted.error());
    return;
  }
  FUZZ_CHECK(request->path.starts_with("/api/"), std::string(request->path));
  if (request->kind == commands::BoxRequestKind::post) {
    FUZZ_CHECK(request->body.is_object(), request->body.dump());
    if (!wanted->is_null()) FUZZ_CHECK(request->body == *wanted, request->body.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvane_app::logging::init_logging("off", "never");  // the setup commands log what they send
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto take_line = [&input] {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
  };
  const std::string_view name = take_line();
  const std::string_view key = take_line();

  Arguments arguments;
  json parsed = json::parse(input.begin(), input.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    arguments = halvane::command::Bytes(input.begin(), input.end());
  } else {
    arguments = std::move(parsed);
  }

  const auto id = commands::match_command(name);
  if (id) {
    FUZZ_CHECK(commands::command_name(*id) == name, std::string(name));
  } else {
    for (std::size_t i = 0; i < commands::kCommandCount; ++i) {
      FUZZ_CHECK(commands::command_name(static_cast<CommandId>(i)) != name, std::string(name));
    }
  }

  check_readers(arguments, name, key);
  if (id && commands::is_box_command(*id)) check_request(*id, arguments);
  return 0;
}
