// Joining texts for messages. One append after another, rather than chains of operator+, which
// g++ 12 at -O3 mistakes for overlapping copies (-Wrestrict) when a literal comes first.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace halvane_app::updater {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace halvane_app::updater
