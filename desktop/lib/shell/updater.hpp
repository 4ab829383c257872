// The application updater's settings, kept as a managed object for the program's update check. The
// updater:* built-ins (download, install) are not carried out: the program never installs itself.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace halvane::shell {

// The managed object: `call.managed->get<UpdaterConfig>()`.
struct UpdaterConfig {
  UpdaterSettings settings;
  SemanticVersion current_version;  // the package version the offered one is compared with
};

std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace halvane::shell
