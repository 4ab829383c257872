// The permission glob and the capability reader. The glob agrees with a plain dynamic-programming
// matcher; a capability that reads is written back to its JSON form and reads as the same
// table; the table's answers follow its grants: no command outside the allowed ones passes,
// a matching deny grant always wins, the opener's scope is its allow and deny patterns.
//
// Input: the whole input is the capability; its first line is also a glob pattern, its second
// line the text matched against it, the calling window's label and the address asked of the
// opener.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "permissions/capability.hpp"
#include "permissions/glob.hpp"

namespace {

using halvane::permissions::CommandGrant;
using halvane::permissions::glob_matches;
using halvane::permissions::GrantMap;
using halvane::permissions::PermissionTable;
using halvane::permissions::Scope;
using halvane::permissions::ScopeMap;
using nlohmann::json;

constexpr std::size_t kPlainGlobWork = std::size_t{1} << 18;

// matches[i][j]: the first i pattern bytes match the first j text bytes.
bool plain_glob(std::string_view pattern, std::string_view text) {
  std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                         std::vector<bool>(text.size() + 1, false));
  matches[0][0] = true;
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    const char p = pattern[i - 1];
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (p == '*') {
        matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
      } else {
        matches[i][j] = j > 0 && matches[i - 1][j - 1] && text[j - 1] == p;
      }
    }
  }
  return matches[pattern.size()][text.size()];
}

std::string_view line(std::string_view text, std::size_t index) {
  for (; index > 0; --index) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

json scope_json(const Scope& scope) {
  return json{{"allow", scope.allow}, {"deny", scope.deny}};
}

json scopes_json(const ScopeMap& scopes) {
  json out = json::object();
  for (const auto& [name, scope] : scopes) out[name] = scope_json(scope);
  return out;
}

json commands_json(const GrantMap& grants) {
  json out = json::object();
  for (const auto& [name, list] : grants) {
    FUZZ_CHECK(list.size() == 1, name);
    const auto colon = name.find(':');
    FUZZ_CHECK(colon != std::string::npos, name);
    const std::string command = name.substr(colon + 1);
    json& module = out[name.substr(0, colon)];
    if (list.front().scope) {
      module.push_back(json{{"command", command}, {"scope", *list.front().scope}});
    } else {
      module.push_back(command);
    }
  }
  return out;
}

// The capability form of a table read from one: every grant has the capability's own context,
// windows and web views.
json capability_json(const PermissionTable& table, const CommandGrant& shared) {
  json out = json::object();
  if (shared.context.local) {
    out["context"] = "local";
  } else {
    out["context"] = json{{"remote", shared.context.remote_urls}};
  }
  out["windows"] = shared.windows;
  out["webviews"] = shared.webviews;
  out["allow"] = commands_json(table.allowed());
  out["deny"] = commands_json(table.denied());
  out["command_scopes"] = scopes_json(table.command_scopes());
  out["module_scopes"] = scopes_json(table.module_scopes());
  return out;
}

// The same callers: context, windows and web views.
bool same_callers(const CommandGrant& a, const CommandGrant& b) {
  return a.context.local == b.context.local && a.context.remote_urls == b.context.remote_urls &&
         a.windows == b.windows && a.webviews == b.webviews;
}

bool same_grant(const CommandGrant& a, const CommandGrant& b) {
  return same_callers(a, b) && a.scope == b.scope;
}

bool same_grants(const GrantMap& a, const GrantMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && std::equal(x.second.begin(), x.second.end(), y.second.begin(),
                                            y.second.end(), same_grant);
  });
}

bool same_scopes(const ScopeMap& a, const ScopeMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.allow == y.second.allow && x.second.deny == y.second.deny;
  });
}

bool url_pattern_matches(const json& entry, std::string_view url) {
  return entry.contains("url") && entry["url"].is_string() &&
         plain_glob(entry["url"].get<std::string>(), url);
}

void check_table(const PermissionTable& table, std::string_view label) {
  const CommandGrant* shared = nullptr;
  for (const auto* grants : {&table.allowed(), &table.denied()}) {
    for (const auto& [name, list] : *grants) {
      FUZZ_CHECK(!list.empty(), name);
      if (shared == nullptr) shared = &list.front();
      FUZZ_CHECK(same_callers(list.front(), *shared), name);
    }
  }
  if (shared != nullptr) {
    CommandGrant unscoped = *shared;
    unscoped.scope.reset();
    const json written = capability_json(table, unscoped);
    const auto again = halvane::permissions::parse_capability(written.dump());
    FUZZ_CHECK(again.has_value(), written.dump() + " : " + again.error());
    FUZZ_CHECK(same_grants(again->allowed(), table.allowed()), written.dump());
    FUZZ_CHECK(same_grants(again->denied(), table.denied()), written.dump());
    FUZZ_CHECK(same_scopes(again->command_scopes(), table.command_scopes()), written.dump());
    FUZZ_CHECK(same_scopes(again->module_scopes(), table.module_scopes()), written.dump());
  }

  for (const bool local : {true, false}) {
    const halvane::shell::CallOrigin origin{label, label, local, label};
    const auto allowed = table.allowed_commands();
    FUZZ_CHECK(std::is_sorted(allowed.begin(), allowed.end()), "");
    for (const auto& name : allowed) {
      const auto& grants = table.allowed().at(name);
      const bool granted = std::any_of(grants.begin(), grants.end(), [&](const auto& grant) {
        return halvane::permissions::grant_matches(grant, origin);
      });
      const auto denied = table.denied().find(name);
      const bool refused = denied != table.denied().end() &&
                           halvane::permissions::grant_matches(denied->second.front(), origin);
      FUZZ_CHECK(table.allows(name, origin) == (granted && !refused), name);
    }
    for (const auto& [name, list] : table.denied()) {
      if (!table.allowed().contains(name)) FUZZ_CHECK(!table.allows(name, origin), name);
    }
  }

  if (label.size() > kPlainGlobWork / 4096) return;  // patterns are shorter than the input
  const Scope scope = table.scope_of(halvane::permissions::kOpenUrlCommand);
  const auto matches = [&](const json& entry) { return url_pattern_matches(entry, label); };
  const bool expected = std::none_of(scope.deny.begin(), scope.deny.end(), matches) &&
                        std::any_of(scope.allow.begin(), scope.allow.end(), matches);
  FUZZ_CHECK(table.opener_allows(label) == expected, std::string(label));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern = line(input, 0);
  const std::string_view text = line(input, 1);
  // The plain matcher takes the product of the lengths; kept small, the fuzzer stays fast.
  if (pattern.size() * text.size() <= kPlainGlobWork) {
    FUZZ_CHECK(glob_matches(pattern, text) == plain_glob(pattern, text),
               std::string(pattern) + " against " + std::string(text));
  }

  const auto table = halvane::permissions::parse_capability(input);
  if (!table) {
    FUZZ_CHECK(!table.error().empty(), "");
    return 0;
  }
  check_table(*table, text);
  return 0;
}
