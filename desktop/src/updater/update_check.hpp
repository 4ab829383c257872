// The application-update check's decision and its answer to the page. No network here: the
// caller fetches the release description, reads it (release_description.hpp) and hands it on.
#pragma once

#include <optional>
#include <string>

#include "updater/release_description.hpp"
#include "updater/semver.hpp"

namespace halvane_app::updater {

// This program's own version, with which offered versions are compared: 1.0.0.
const SemVer& package_version();

// The release when its version takes precedence over `current`; nothing when it is the same
// version (build metadata aside) or an older one.
std::optional<ReleaseDescription> offered_update(const SemVer& current, ReleaseDescription release);

// The answer of one check. When nothing newer is offered, only `available` (false) is set.
struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;  // the offered version
  std::optional<std::string> date;     // its release date, as format_release_date writes it
  std::optional<std::string> body;     // its release notes

  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

UpdateCheckResult update_check_result(const std::optional<ReleaseDescription>& offered);

// Compact JSON with the keys in this order: available, version, date, body; an absent field is
// written as null.
std::string write_update_check_result(const UpdateCheckResult& result);

}  // namespace halvane_app::updater
