/*
 * Looks up a state's compiled-in PNG by its numeric code; codes past the table's end get the first
 * entry.
 */
#include "tray/tray_pictures.hpp"

#include <cstddef>

#include "tray/picture_table.hpp"

namespace halvane_app::tray {

std::span<const std::uint8_t> tray_picture(TrayState state) {
  const auto code = static_cast<std::size_t>(state);
  return code < generated::kTrayPictures.size() ? generated::kTrayPictures[code]
                                                : generated::kTrayPictures[0];
}

}  // namespace halvane_app::tray
