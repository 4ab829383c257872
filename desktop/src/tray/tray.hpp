// The tray icon of the running program: made once by the setup hook, kept in step with the box by
// the status detector, and the five actions of its menu.
#pragma once

#include <string>

#include "base/result.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "tray/tray_state.hpp"

namespace halvane_app::tray {

// How create_tray failed. `shell`: the shell could not build the icon or its menu; the setup
// hook passes the text on. `picture`: the compiled-in grey picture did not decode, which stops
// the program with `text` ("Failed to load gray tray icon: ...").
struct CreateTrayError {
  enum class Kind { shell, picture };
  Kind kind = Kind::shell;
  std::string text;
};

inline constexpr std::string_view kGrayIconFailedMessage = "Failed to load gray tray icon";

// The icon "main": the grey picture, the tooltip "Halvane Desktop", the menu of kMenuEntries and
// on_tray_menu_event as its handler. Main thread.
halvane::Result<void, CreateTrayError> create_tray(halvane::shell::App& app);

// Shows the state's picture and tooltip on the icon "main". Best effort: a missing icon, a
// picture that doesn't decode or a change that fails leaves the icon as it was. Any thread; the
// change is made on the main thread while the caller waits.
void update_tray(halvane::shell::App& app, TrayState state);

// The menu's handler, on the main thread:
//   new_identity, reboot  POST /api/tor/new-identity or /api/reboot with {} to the box, on the
//                         run time, without confirmation; the outcome is dropped
//   show                  shows the window "main" and gives it the focus
//   settings              the same, then "navigate-settings" to the pages if the window exists
//   quit                  switches the kill switch off, then ends the program with code 0
// Any other id does nothing.
void on_tray_menu_event(halvane::shell::App& app, const halvane::shell::TrayMenuEvent& event);

}  // namespace halvane_app::tray
