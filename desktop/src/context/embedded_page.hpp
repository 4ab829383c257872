// The program's page (the web build's dist/ folder, or the fallback page of
// tools/embed-assets when the page wasn't built), embedded by the build.
#pragma once

#include "assets/table.hpp"

namespace halvane_app::context {

halvane::assets::AssetTable embedded_page();

}  // namespace halvane_app::context
