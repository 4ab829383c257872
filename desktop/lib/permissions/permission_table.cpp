/*
 * Answers permission questions from the four maps that parse_capability builds. A command is
 * allowed when some allow grant for it matches the call and no deny grant does, so a matching deny
 * always wins. A command's scope is assembled from its module's scope plus the command scopes its
 * allow grants name. The opener checks an address against that assembled scope.
 */
#include "permissions/permission_table.hpp"

#include <algorithm>

#include "permissions/glob.hpp"

namespace halvane::permissions {
namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, text); });
}

bool granted_by(const GrantMap& grants, std::string_view command, const shell::CallOrigin& origin) {
  // The std::less<> comparator lets a string_view be looked up directly. A command absent from the
  // map is not granted.
  auto found = grants.find(command);
  if (found == grants.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&](const CommandGrant& grant) { return grant_matches(grant, origin); });
}

// Whether one scope entry's "url" pattern matches the address; entries of another form don't.
bool url_entry_matches(const nlohmann::json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto pattern = entry.find("url");
  return pattern != entry.end() && pattern->is_string() &&
         glob_matches(pattern->get_ref<const std::string&>(), url);
}

void append(Scope& into, const Scope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

bool grant_matches(const CommandGrant& grant, const shell::CallOrigin& origin) {
  const bool context_matches =
      grant.context.local
          ? origin.local
          : !origin.local && any_matches(grant.context.remote_urls, origin.page_url);
  if (!context_matches) return false;
  return any_matches(grant.windows, origin.window_label) ||
         any_matches(grant.webviews, origin.webview_label);
}

PermissionTable::PermissionTable(GrantMap allowed, GrantMap denied, ScopeMap command_scopes,
                                 ScopeMap module_scopes)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      module_scopes_(std::move(module_scopes)) {}

bool PermissionTable::allows(std::string_view command, const shell::CallOrigin& origin) const {
  return granted_by(allowed_, command, origin) && !granted_by(denied_, command, origin);
}

bool PermissionTable::opener_allows(std::string_view url) const {
  const Scope scope = scope_of(kOpenUrlCommand);
  auto matches = [&](const nlohmann::json& entry) { return url_entry_matches(entry, url); };
  // Deny entries win. With no matching allow entry, including when the allow list is empty, the
  // address is refused.
  return std::none_of(scope.deny.begin(), scope.deny.end(), matches) &&
         std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

std::vector<std::string> PermissionTable::allowed_commands() const {
  std::vector<std::string> names;
  names.reserve(allowed_.size());
  // Names come out in sorted map order, and may include commands that a deny grant still refuses.
  for (const auto& [name, grants] : allowed_) names.push_back(name);
  return names;
}

Scope PermissionTable::scope_of(std::string_view command) const {
  Scope scope;
  // Without a ':', find gives npos and the whole command is taken as the module. For example,
  // "opener:open_url" gives "opener".
  const std::string_view module = command.substr(0, command.find(':'));
  if (auto found = module_scopes_.find(module); found != module_scopes_.end()) {
    append(scope, found->second);
  }
  // Only grants in allowed_ contribute command scopes; scope keys on deny entries are not used
  // here.
  if (auto grants = allowed_.find(command); grants != allowed_.end()) {
    for (const auto& grant : grants->second) {
      if (!grant.scope) continue;
      if (auto found = command_scopes_.find(*grant.scope); found != command_scopes_.end()) {
        append(scope, found->second);
      }
    }
  }
  return scope;
}

}  // namespace halvane::permissions
