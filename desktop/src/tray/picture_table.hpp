// Between the generated picture data and tray_picture(): the PNG files indexed by state code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tray/tray_state.hpp"

namespace halvane_app::tray::generated {

extern const std::array<std::span<const std::uint8_t>, kTrayStates.size()> kTrayPictures;

}  // namespace halvane_app::tray::generated
