// Between the generated picture data and tray_picture(): the PNG files indexed by state code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace halvane_app::tray::generated {

extern const std::array<std::span<const std::uint8_t>, 3> kTrayPictures;

}  // namespace halvane_app::tray::generated
