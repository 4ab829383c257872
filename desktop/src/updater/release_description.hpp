// The release description that the update server publishes, and its reading.
//
//   {
//     "version": "1.2.0",                        a semantic version, "v" in front allowed
//     "pub_date": "2025-01-05T07:08:09.5-02:00", optional: RFC 3339 with an offset
//     "notes": "What changed",                   optional
//     "platforms": {                             one package per platform key
//       "linux-x86_64":   {"url": "https://…", "signature": "…"},
//       "windows-x86_64": {"url": "https://…", "signature": "…"}
//     }
//   }
//
// An optional field may also be null. Keys not listed here are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/release_date.hpp"
#include "updater/semver.hpp"

namespace halvane_app::updater {

// Where the package for one platform is, and the signature it must carry.
struct ReleasePackage {
  std::string url;
  std::string signature;
  friend bool operator==(const ReleasePackage&, const ReleasePackage&) = default;
};

// The offered release, reduced to the package of the platform it was read for.
struct ReleaseDescription {
  SemVer version;
  std::optional<OffsetDateTime> pub_date;
  std::optional<std::string> notes;
  ReleasePackage package;
};

// The platform key of this build, such as "linux-x86_64" or "windows-x86_64".
std::string_view current_platform();

// Reads a release description and picks the package for `platform`. Fails with a text that
// says what is wrong: the JSON, a field, or no package for the platform.
halvane::Result<ReleaseDescription> read_release_description(std::string_view json,
                                                             std::string_view platform);

}  // namespace halvane_app::updater
