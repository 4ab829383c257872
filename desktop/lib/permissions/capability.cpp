/*
 * Turns a capability's JSON text into a PermissionTable and checks its shape strictly.
 * parse_capability builds one CommandGrant template from context, windows and webviews.
 * parse_commands then copies that template for every command listed under allow or deny, and adds
 * a scope key where an entry names one. Command scopes are parsed before the command lists,
 * because each key a command names must already be among them. Every helper stops at the first
 * error and returns it as a text prefixed with where it occurred.
 */
#include "permissions/capability.hpp"

#include <algorithm>
#include <initializer_list>

namespace halvane::permissions {
namespace {

using nlohmann::json;

std::string text(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto part : parts) joined += part;
  return joined;
}

// Fails on the first key of `object` that is not in `keys`. No key is required here; each caller
// checks for the keys it needs.
Result<void> only_keys(const json& object, std::string_view where,
                       std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return fail(std::string(where) + ": unknown key \"" + key + "\"");
    }
  }
  return {};
}

// Names of modules and commands: lower-case letters, digits, '_' and '-'.
bool is_name(std::string_view name) {
  // The empty name is refused. Because ':' can't appear in a name, the key module + ":" + command
  // built in parse_commands splits back unambiguously at its first colon.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<std::vector<std::string>> string_list(const json& capability, const char* key) {
  auto found = capability.find(key);
  // An absent key gives an empty list, not an error. Whether an empty list is acceptable is for
  // the caller to decide.
  if (found == capability.end()) return std::vector<std::string>{};
  if (!found->is_array()) return fail(std::string(key) + ": not a list");
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      return fail(std::string(key) + ": every entry must be a non-empty text");
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<ExecutionContext> parse_context(const json& capability) {
  auto found = capability.find("context");
  // A missing context and the string "local" both give the default ExecutionContext, whose local
  // is true. Any other string fails the object check below.
  if (found == capability.end() || (found->is_string() && *found == "local")) {
    return ExecutionContext{};
  }
  if (!found->is_object()) return fail("context: \"local\" or {\"remote\": [...]}");
  if (auto checked = only_keys(*found, "context", {"remote"}); !checked)
    return fail(checked.error());
  auto urls = string_list(*found, "remote");
  if (!urls) return fail("context: " + urls.error());
  if (urls->empty()) return fail("context: a remote context needs at least one address pattern");
  // local is false, with the address patterns. An empty list was refused above, since a remote
  // grant with no pattern could match no page.
  return ExecutionContext{false, std::move(*urls)};
}

Result<Scope> parse_scope(const json& value, const std::string& where) {
  if (!value.is_object()) return fail(where + ": not an object");
  if (auto checked = only_keys(value, where, {"allow", "deny"}); !checked)
    return fail(checked.error());
  Scope scope;
  // Both lists are optional. Entries must be objects, but their contents are kept as they are, for
  // the command using the scope to read (opener_allows reads "url").
  for (auto [key, into] : {std::pair{"allow", &scope.allow}, std::pair{"deny", &scope.deny}}) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (!found->is_array()) return fail(where + "." + key + ": not a list");
    for (const auto& entry : *found) {
      if (!entry.is_object()) return fail(where + "." + key + ": every entry must be an object");
      into->push_back(entry);
    }
  }
  return scope;
}

Result<ScopeMap> parse_scopes(const json& capability, const char* key, bool keys_are_modules) {
  ScopeMap scopes;
  auto found = capability.find(key);
  if (found == capability.end()) return scopes;
  if (!found->is_object()) return fail(std::string(key) + ": not an object");
  for (const auto& [name, value] : found->items()) {
    // Only module_scopes keys must be module names, since scope_of finds them by a command's
    // module. command_scopes keys are free-form.
    if (keys_are_modules && !is_name(name)) {
      return fail(std::string(key) + ": \"" + name + "\" is not a module name");
    }
    auto scope = parse_scope(value, std::string(key) + "." + name);
    if (!scope) return fail(std::move(scope).error());
    scopes.emplace(name, std::move(*scope));
  }
  return scopes;
}

Result<GrantMap> parse_commands(const json& capability, const char* key, const CommandGrant& grant,
                                const ScopeMap& command_scopes) {
  GrantMap grants;
  auto found = capability.find(key);
  if (found == capability.end()) return grants;
  if (!found->is_object()) return fail(std::string(key) + ": not an object");
  for (const auto& [module, commands] : found->items()) {
    const std::string where = std::string(key) + "." + module;
    if (!is_name(module)) return fail(where + ": not a module name");
    if (!commands.is_array()) return fail(where + ": not a list");
    for (const auto& entry : commands) {
      // Each entry starts from a fresh copy of the template, so a scope set for one command
      // doesn't carry over to the next.
      CommandGrant this_grant = grant;
      std::string command;
      if (entry.is_string()) {
        command = entry.get<std::string>();
      } else if (entry.is_object() && entry.contains("command") && entry["command"].is_string()) {
        if (auto checked = only_keys(entry, where, {"command", "scope"}); !checked) {
          return fail(checked.error());
        }
        command = entry["command"].get<std::string>();
        if (entry.contains("scope")) {
          // A typo in a scope key fails here rather than silently leaving the command without a
          // scope.
          if (!entry["scope"].is_string() ||
              !command_scopes.contains(entry["scope"].get<std::string>())) {
            return fail(text({where, ".", command, ": names no scope of command_scopes"}));
          }
          this_grant.scope = entry["scope"].get<std::string>();
        }
      } else {
        return fail(where + ": every entry must be a command name or {\"command\": ...}");
      }
      if (!is_name(command))
        return fail(text({where, ": \"", command, "\" is not a command name"}));
      // Each command gets exactly one grant per map. For example, "fs": ["read", {"command":
      // "read"}] fails as listed twice.
      if (!grants.emplace(text({module, ":", command}), std::vector{this_grant}).second) {
        return fail(text({where, ": \"", command, "\" is listed twice"}));
      }
    }
  }
  return grants;
}

}  // namespace

Result<PermissionTable> parse_capability(std::string_view json_text) {
  const json capability = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (capability.is_discarded()) return fail("the capability is not well-formed JSON");
  if (!capability.is_object()) return fail("the capability is not a JSON object");
  if (auto checked = only_keys(capability, "capability",
                               {"identifier", "description", "context", "windows", "webviews",
                                "allow", "deny", "command_scopes", "module_scopes"});
      !checked) {
    return fail(checked.error());
  }
  for (const char* key : {"identifier", "description"}) {
    if (capability.contains(key) && !capability[key].is_string()) {
      return fail(std::string(key) + ": not a text");
    }
  }

  CommandGrant grant;
  auto context = parse_context(capability);
  if (!context) return fail(std::move(context).error());
  grant.context = std::move(*context);
  auto windows = string_list(capability, "windows");
  if (!windows) return fail(std::move(windows).error());
  auto webviews = string_list(capability, "webviews");
  if (!webviews) return fail(std::move(webviews).error());
  // With no pattern in either list, grant_matches could never match a call.
  if (windows->empty() && webviews->empty()) {
    return fail("the capability names no window and no web view");
  }
  grant.windows = std::move(*windows);
  grant.webviews = std::move(*webviews);

  // command_scopes must be parsed before allow and deny, because parse_commands checks scope keys
  // against it. Deny entries share the same template and checks.
  auto command_scopes = parse_scopes(capability, "command_scopes", false);
  if (!command_scopes) return fail(std::move(command_scopes).error());
  auto module_scopes = parse_scopes(capability, "module_scopes", true);
  if (!module_scopes) return fail(std::move(module_scopes).error());
  auto allowed = parse_commands(capability, "allow", grant, *command_scopes);
  if (!allowed) return fail(std::move(allowed).error());
  auto denied = parse_commands(capability, "deny", grant, *command_scopes);
  if (!denied) return fail(std::move(denied).error());

  return PermissionTable(std::move(*allowed), std::move(*denied), std::move(*command_scopes),
                         std::move(*module_scopes));
}

}  // namespace halvane::permissions
