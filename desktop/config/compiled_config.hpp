// The files of this folder as the build compiles them in: the application configuration, the
// capability of the main window and the default window icon. Nothing is read from disk at run
// time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace halvane_app::config {

// app.json, checked to be JSON when the program was built.
std::span<const std::uint8_t> app_json_bytes();
// permissions.json, checked to be JSON when the program was built.
std::span<const std::uint8_t> permissions_json_bytes();
// icons/32x32.png decoded to 32 x 32 RGBA pixels, rows top to bottom: 4,096 bytes.
std::span<const std::uint8_t> window_icon_rgba();

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::string_view app_json() {
  return as_text(app_json_bytes());
}
inline std::string_view permissions_json() {
  return as_text(permissions_json_bytes());
}

inline constexpr int kWindowIconSize = 32;

}  // namespace halvane_app::config
