/*
 * Reads typed named arguments of a built-in command from its JSON. Every reader first calls
 * lookup, which rejects a bytes payload and yields none for an absent key. Each reader then
 * decides whether none is an error, checks the JSON type, and returns the value or a rejection
 * text built by invalid, missing and wrong_type.
 */
#include "shell/arguments.hpp"

#include <limits>

namespace halvane::shell::args {

namespace {

using nlohmann::json;

// For command "path:join" and key "paths" this gives "invalid args `paths` for command
// `path:join`: " followed by the reason.
std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Strings are dumped with error_handler_t::replace, so bytes that are not UTF-8 become U+FFFD
// instead of throwing while an error is being reported; objects and any other type fall to "map".
std::string describe(const json& found) {
  switch (found.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + found.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + found.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + found.dump() + "`";
    case json::value_t::string:
      return "string " + found.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// For the integer 5 where a string is wanted: "invalid type: integer `5`, expected a string".
std::string wrong_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// The value under the key, none when absent; an error for a bytes payload.
Result<const json*> lookup(std::string_view command, const command::Arguments& arguments,
                           std::string_view key) {
  const auto* object = std::get_if<json>(&arguments);
  if (object == nullptr) {
    return fail(invalid(command, key,
                        "command " + std::string(command) + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  // A top-level value that is not an object, such as an array or null, reads as having no keys, so
  // required readers report a missing key rather than a type error.
  if (!object->is_object()) return static_cast<const json*>(nullptr);
  auto found = object->find(key);
  if (found == object->end()) return static_cast<const json*>(nullptr);
  // The pointer refers into the caller's arguments and stays valid only as long as they do.
  return &*found;
}

std::string missing(std::string_view command, std::string_view key) {
  return invalid(command, key,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

Result<json> value(std::string_view command, const command::Arguments& arguments,
                   std::string_view key) {
  auto found = lookup(command, arguments, key);
  if (!found) return fail(std::move(found).error());
  if (*found == nullptr) return fail(missing(command, key));
  return **found;
}

Result<std::string> text(std::string_view command, const command::Arguments& arguments,
                         std::string_view key) {
  auto found = lookup(command, arguments, key);
  if (!found) return fail(std::move(found).error());
  if (*found == nullptr) return fail(missing(command, key));
  if (!(*found)->is_string()) return fail(invalid(command, key, wrong_type(**found, "a string")));
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> optional_text(std::string_view command,
                                                 const command::Arguments& arguments,
                                                 std::string_view key) {
  auto found = lookup(command, arguments, key);
  if (!found) return fail(std::move(found).error());
  // An explicit JSON null is treated the same as an absent key.
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  if (!(*found)->is_string()) return fail(invalid(command, key, wrong_type(**found, "a string")));
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<std::vector<std::string>> texts(std::string_view command,
                                       const command::Arguments& arguments, std::string_view key) {
  auto found = lookup(command, arguments, key);
  if (!found) return fail(std::move(found).error());
  if (*found == nullptr) return fail(missing(command, key));
  const json& list = **found;
  if (!list.is_array()) return fail(invalid(command, key, wrong_type(list, "a sequence")));
  std::vector<std::string> values;
  // The first non-string item fails the whole read; an empty array gives an empty vector.
  for (const json& item : list) {
    if (!item.is_string()) return fail(invalid(command, key, wrong_type(item, "a string")));
    values.push_back(item.get<std::string>());
  }
  return values;
}

Result<unsigned> id(std::string_view command, const command::Arguments& arguments,
                    std::string_view key) {
  auto found = lookup(command, arguments, key);
  if (!found) return fail(std::move(found).error());
  if (*found == nullptr) return fail(missing(command, key));
  const json& number = **found;
  // nlohmann stores non-negative integers as unsigned, so this admits 0 through 4294967295;
  // 4294967296 fails the bound.
  if (number.is_number_unsigned() &&
      number.get<std::uint64_t>() <= std::numeric_limits<unsigned>::max()) {
    return number.get<unsigned>();
  }
  // is_number_integer is also true for unsigned values, so both an out-of-range 4294967296 and a
  // negative -1 get the "invalid value" text here. Floats, strings and other types fall through to
  // the type error below.
  if (number.is_number_integer()) {
    return fail(
        invalid(command, key, "invalid value: integer `" + number.dump() + "`, expected a u32"));
  }
  return fail(invalid(command, key, wrong_type(number, "a u32")));
}

}  // namespace halvane::shell::args
