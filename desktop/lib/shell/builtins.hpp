// Where a call from the page goes: the program's command handler for bare names, the shell's
// built-in commands ("module:command") after the permission check. Runs on one of the shell's
// request threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/call.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/event_registry.hpp"
#include "shell/shell.hpp"

namespace halvane::shell {

// "Command <name> is not supported by this shell": a granted built-in this shell does not carry
// out.
std::string not_supported_text(std::string_view name);

struct CallRoute {
  App& app;
  EventRegistry& events;
  const CommandAuthority& authority;
  const std::vector<std::unique_ptr<Plugin>>& plugins;
  const command::CommandHandler& handler;  // may be empty
  std::shared_ptr<const command::ManagedObjects> managed;
};

// Hands one call to whoever answers it. The responder is answered exactly once, now or later.
void route_call(const CallRoute& route, CallMessage message, const CallOrigin& origin,
                const command::Responder& responder);

// The built-in commands that the shell's core answers itself, in name order.
const std::vector<std::string_view>& core_builtin_commands();

}  // namespace halvane::shell
