// Semantic versions (semver.org 2.0.0): reading, writing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace halvane_app::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-", if any
  std::vector<std::string> build;        // dot-separated identifiers after "+", if any

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads a version such as "1.2.3", "1.0.0-rc.1" or "2.0.0+build.7", exactly: no leading "v", no
// blanks, no leading zeros in numbers. The error says what is wrong.
halvane::Result<SemVer> parse_semver(std::string_view text);

// The version as it is written, pre-release and build parts included.
std::string to_string(const SemVer& version);

// Precedence: major, minor, patch, then pre-release (a pre-release comes before its release;
// numeric identifiers compare as numbers and before alphanumeric ones, which compare as ASCII;
// more identifiers win when all before are equal). Build metadata plays no part, so two
// versions that differ only in it are equivalent.
std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right);

}  // namespace halvane_app::updater
