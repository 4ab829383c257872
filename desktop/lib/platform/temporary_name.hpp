// The name of the temporary file that replace_file() writes before renaming it over its target,
// the same on every system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace halvane::platform {

// "<file>.<16 hex digits of `random`>.tmp": with a random number from the system, a name nobody
// can guess ahead, so no one can have planted anything there (the exclusive creation makes sure
// of it anyway).
inline std::filesystem::path temporary_name_beside(const std::filesystem::path& file,
                                                   std::uint64_t random) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix = ".";
  for (int shift = 60; shift >= 0; shift -= 4) suffix += kDigits[(random >> shift) & 0xf];
  std::filesystem::path temporary = file;
  temporary += suffix + ".tmp";
  return temporary;
}

}  // namespace halvane::platform
