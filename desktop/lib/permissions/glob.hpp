// Glob patterns as the permission table uses them: `*` stands for any run of characters
// (none included); every other character stands for itself.
#pragma once

#include <string_view>

namespace halvane::permissions {

bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace halvane::permissions
