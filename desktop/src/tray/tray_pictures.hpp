// The tray's pictures: one 32 by 32 RGBA PNG per state, compiled into the program (drawn at
// build time by generate_tray_pictures), so that nothing is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>

#include "tray/tray_state.hpp"

namespace halvane_app::tray {

// The PNG file of the state's disc. A value outside the enumeration gets the disconnected one.
std::span<const std::uint8_t> tray_picture(TrayState state);

}  // namespace halvane_app::tray
