// The permission table read from its JSON form, the capability of one window:
//
//   {
//     "identifier": "...", "description": "...",
//     "context": "local" | {"remote": ["<address pattern>", ...]},
//     "windows": ["<label pattern>", ...], "webviews": ["<label pattern>", ...],
//     "allow": {"<module>": ["<command>" | {"command": "<command>", "scope": "<key>"}, ...]},
//     "deny": {"<module>": [...]},
//     "command_scopes": {"<key>": {"allow": [{...}], "deny": [{...}]}},
//     "module_scopes": {"<module>": {"allow": [{...}], "deny": [{...}]}}
//   }
//
// Every command listed gets one grant of that context, windows and web views. Unknown keys,
// repeated commands and references to missing scopes are errors, so that a typing mistake can't
// silently widen or narrow what the page may do.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "permissions/permission_table.hpp"

namespace halvane::permissions {

Result<PermissionTable> parse_capability(std::string_view json_text);

}  // namespace halvane::permissions
