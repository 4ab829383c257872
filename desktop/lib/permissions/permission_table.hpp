// The resolved permissions of the shell's built-in commands ("module:command"): which command a
// page may call, from which windows, and the scopes that limit what a command may touch.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell_api/context.hpp"

namespace halvane::permissions {

// Where a granted call may come from.
struct ExecutionContext {
  bool local = true;                     // pages of the application's own embedded assets
  std::vector<std::string> remote_urls;  // for remote pages: glob patterns of their address
};

// One grant of one command.
struct CommandGrant {
  ExecutionContext context;
  std::vector<std::string> windows;   // glob patterns of the calling window's label
  std::vector<std::string> webviews;  // glob patterns of the calling web view's label
  std::optional<std::string> scope;   // a key into the command scopes
};

// Values a command may (allow) or may not (deny) work on, as JSON objects.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using ScopeMap = std::map<std::string, Scope, std::less<>>;

// Whether a grant applies to a call: the page's context matches and the window's or the web
// view's label matches one of the grant's patterns.
bool grant_matches(const CommandGrant& grant, const shell::CallOrigin& origin);

class PermissionTable final : public shell::CommandAuthority {
 public:
  PermissionTable(GrantMap allowed, GrantMap denied, ScopeMap command_scopes,
                  ScopeMap module_scopes);

  // True only when `command` is allowed by a grant that matches the call and no matching grant
  // denies it.
  bool allows(std::string_view command, const shell::CallOrigin& origin) const override;

  // The link opener's scope: no "url" pattern of its deny entries matches and one of its allow
  // entries does.
  bool opener_allows(std::string_view url) const override;

  std::vector<std::string> allowed_commands() const override;

  // The scope that applies to a command: its module's entries, then those of the scopes its
  // grants name.
  Scope scope_of(std::string_view command) const;

  const GrantMap& allowed() const { return allowed_; }
  const GrantMap& denied() const { return denied_; }
  const ScopeMap& command_scopes() const { return command_scopes_; }
  const ScopeMap& module_scopes() const { return module_scopes_; }

 private:
  GrantMap allowed_;
  GrantMap denied_;
  ScopeMap command_scopes_;
  ScopeMap module_scopes_;
};

// The command that opens an address in the user's default program.
inline constexpr std::string_view kOpenUrlCommand = "opener:open_url";

}  // namespace halvane::permissions
