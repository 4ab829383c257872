// What the tray icon shows: the state code with its colour and tooltip, and the menu's entries.
// The pictures themselves are in tray_pictures.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace halvane_app::tray {

// The box's state as the tray shows it; the numeric codes are part of the program's contract.
enum class TrayState : std::uint8_t {
  kDisconnected = 0,  // no box
  kStarting = 1,      // box connected, Tor not ready yet
  kProtected = 2,     // Tor ready
  kPaused = 3,        // the user paused the protection: traffic leaves without Tor
};

inline constexpr std::array<TrayState, 4> kTrayStates = {
    TrayState::kDisconnected, TrayState::kStarting, TrayState::kProtected, TrayState::kPaused};

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of the state's disc. A value outside the enumeration reads as disconnected.
constexpr Rgb tray_colour(TrayState state) {
  switch (state) {
    case TrayState::kStarting:
    case TrayState::kPaused:
      return {0xFF, 0x88, 0x00};
    case TrayState::kProtected:
      return {0x00, 0xFF, 0x88};
    case TrayState::kDisconnected:
      break;
  }
  return {0x66, 0x66, 0x66};
}

// The tooltip of the state, UTF-8: an em dash between blanks, and an ellipsis for "starting".
constexpr std::string_view tray_tooltip(TrayState state) {
  switch (state) {
    case TrayState::kStarting:
      return "Halvane \u2014 D\u00e9marrage\u2026";
    case TrayState::kPaused:
      return "Halvane \u2014 En pause";
    case TrayState::kProtected:
      return "Halvane \u2014 Prot\u00e9g\u00e9";
    case TrayState::kDisconnected:
      break;
  }
  return "Halvane \u2014 D\u00e9connect\u00e9";
}

// The tooltip from the icon's creation until the first state is set.
inline constexpr std::string_view kInitialTooltip = "Halvane Desktop";

// The id under which the shell keeps the tray icon.
inline constexpr std::string_view kTrayId = "main";

// One line of the tray menu: an item with its id and label, or a separator (both empty).
struct MenuEntry {
  std::string_view id;
  std::string_view label;
  constexpr bool is_separator() const { return id.empty(); }
};

inline constexpr std::string_view kNewIdentityItem = "new_identity";
inline constexpr std::string_view kRebootItem = "reboot";
inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kSettingsItem = "settings";
inline constexpr std::string_view kQuitItem = "quit";

// The menu from top to bottom; every item enabled, none with a keyboard accelerator.
inline constexpr std::array<MenuEntry, 6> kMenuEntries = {{
    {kNewIdentityItem, "Changer d'identit\u00e9"},
    {kRebootItem, "Red\u00e9marrer la Box"},
    {kShowItem, "Ouvrir le Dashboard"},
    {{}, {}},
    {kSettingsItem, "Param\u00e8tres"},
    {kQuitItem, "Quitter"},
}};

}  // namespace halvane_app::tray
