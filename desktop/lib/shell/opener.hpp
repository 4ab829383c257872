// The link opener: web, mail and telephone addresses opened in the user's default program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace halvane::shell {

// Whether the address is of a kind the opener hands out at all: http:, https:, mailto:, tel:.
bool is_openable_address(std::string_view url);

// Whether the opener may open the address: of an openable kind and allowed by the opener's scope.
// The error is the refusal text for the page.
Result<void> check_open_url(std::string_view url, const CommandAuthority& authority);

// Opens an address in the user's default program for it.
using UrlLauncher = std::function<Result<void>(const std::string& url)>;

// The desktop's default program, through GIO.
Result<void> launch_default_program(const std::string& url);

// The "opener" plugin: opener:open_url {"url": ...}. With `handle_link_clicks`, the bridge takes
// link clicks that would open a new browsing context from the page and sends them here.
std::unique_ptr<Plugin> make_opener_plugin(bool handle_link_clicks,
                                           UrlLauncher launcher = launch_default_program);

}  // namespace halvane::shell
