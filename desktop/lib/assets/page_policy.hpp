// The content security policy sent with a page: the configured policy, with the page's script
// hashes joined to its script-src directive.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace halvane::assets {

// Adds "'self'" (unless already there) and then every hash (each once) to the policy's
// script-src directive, creating that directive at the end when the policy has none. Other
// directives keep their order and sources. Directives come out joined by "; ", sources by one
// blank; empty directives are dropped.
std::string page_policy(std::string_view configured, std::span<const std::string> script_hashes);

}  // namespace halvane::assets
