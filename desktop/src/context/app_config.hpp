// The application configuration and package information, read from their compiled-in JSON text
// (desktop/config/app.json). Unknown keys and values of the wrong type are errors.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell_api/context.hpp"

namespace halvane_app::context {

struct ApplicationSettings {
  halvane::shell::AppConfig config;
  halvane::shell::PackageInfo package;
  std::string dev_url;        // where a development build loads the page; never the program
  std::string frontend_dist;  // the web build folder, relative to the configuration's folder
};

halvane::Result<ApplicationSettings> parse_app_config(std::string_view json_text);

// "MAJOR.MINOR.PATCH", optionally followed by "-<pre-release>" and "+<build>".
halvane::Result<halvane::shell::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace halvane_app::context
