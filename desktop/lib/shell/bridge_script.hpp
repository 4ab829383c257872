// The bridge script (bridge.js), embedded at build time.
#pragma once

#include <string_view>

namespace halvane::shell {

std::string_view bridge_script_source();

}  // namespace halvane::shell
