// Tray icons in the desktop's notification area, shown through Ayatana AppIndicator (the
// StatusNotifierItem protocol over the session bus).
//
//   auto made = create_tray_icon(app, {.id = "main", .picture = ..., .tooltip = ..., .menu = ...,
//                                      .on_menu_event = handler});
//   if (auto icon = tray_icon(app, "main")) icon->set_tooltip("...");
//
// An icon has an id, a picture, a tooltip and a menu of items (id, label) and separators. The
// handler runs on the main thread for each item the user chooses. Every operation may be called
// from any thread: the work is done on the main thread while the caller waits.
//
// The protocol knows icon names and files, not pixels: each picture is written as a PNG into a
// private folder of the process's own (mode 0700, under the temporary folder), removed with the
// icons when the event loop ends; one left by a run that was killed goes at the next start
// (tray_folders.hpp). It has no tooltip either: the tooltip becomes the indicator's
// title and its icon's accessible description, which is what tray hosts show on hovering.
//
// Without a tray host (no StatusNotifierWatcher on the session bus, as under a bare X server) an
// icon is still made and keeps its state, so that start-up doesn't fail; it is just not shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace halvane::shell {

// A picture that owns its pixels: RGBA, 8 bits a channel, rows top to bottom.
struct OwnedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  Picture view() const { return {width, height, rgba}; }
  friend bool operator==(const OwnedPicture&, const OwnedPicture&) = default;
};

// Decodes the bytes of a PNG file (any size, with or without transparency) to RGBA.
Result<OwnedPicture> decode_png(std::span<const std::uint8_t> png);

struct TrayMenuItem {
  std::string id;
  std::string label;  // shown as it is: an underscore is no mnemonic
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};
struct TrayMenuSeparator {
  friend bool operator==(const TrayMenuSeparator&, const TrayMenuSeparator&) = default;
};
using TrayMenuEntry = std::variant<TrayMenuItem, TrayMenuSeparator>;

// The item the user chose.
struct TrayMenuEvent {
  std::string id;
};

// Runs on the main thread, from the menu's own event.
using TrayMenuHandler = std::function<void(App& app, const TrayMenuEvent& event)>;

struct TrayIconOptions {
  std::string id;
  OwnedPicture picture;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  TrayMenuHandler on_menu_event;
};

// What an icon shows now.
struct TrayIconState {
  std::string id;
  OwnedPicture picture;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // The PNG file the tray host is told to show (it lies in the private icon folder).
  std::string icon_file;
  // Whether a tray host has taken the icon in.
  bool shown = false;
};

// An icon of the running application, by its id. Once the event loop has ended every operation
// fails.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void> set_picture(const Picture& picture) = 0;
  virtual Result<void> set_tooltip(std::string_view tooltip) = 0;
  virtual Result<TrayIconState> state() = 0;
  // Chooses the item of that id as a click on it would: through the menu item's own activation,
  // so the handler runs on the main thread after this returns. Fails for an unknown id.
  virtual Result<void> choose(std::string_view item_id) = 0;
};

// Makes an icon and hands it to the tray host, if there is one. Fails when the id is empty or
// taken, a menu item has no id or a repeated one, or the picture can't be written.
Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, TrayIconOptions options);

// The icon of that id, or null when there is none.
std::shared_ptr<TrayIcon> tray_icon(App& app, std::string_view id);

}  // namespace halvane::shell
