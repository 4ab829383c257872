// The shell's side of the tray icons: the registry that the backend keeps as a managed object for
// the application's life and closes on the main thread when the event loop has ended.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace halvane::shell {

class TrayRegistry {
 public:
  explicit TrayRegistry(std::weak_ptr<App> app);
  TrayRegistry(const TrayRegistry&) = delete;
  TrayRegistry& operator=(const TrayRegistry&) = delete;
  ~TrayRegistry();

  // Takes every icon down and removes the icon folder. On the main thread, once the event loop
  // has ended; afterwards nothing can be made or changed.
  void close();

  std::shared_ptr<App> app() const { return app_.lock(); }

  // The icons and their widgets, defined in tray.cpp. Main thread only; null once closed.
  struct Icons;
  Icons* icons() { return icons_.get(); }

 private:
  std::weak_ptr<App> app_;
  std::unique_ptr<Icons> icons_;
};

}  // namespace halvane::shell
