/*
 * Builds the plugin for the "notification" module. Its setup registers the product name with
 * libnotify, and its invoke rejects every call as not supported. The destructor unregisters only
 * if setup succeeded.
 */
#include "shell/notifications.hpp"

#include <libnotify/notify.h>

#include "shell/builtins.hpp"

namespace halvane::shell {

namespace {

class NotificationPlugin : public Plugin {
 public:
  NotificationPlugin() = default;
  NotificationPlugin(const NotificationPlugin&) = delete;
  NotificationPlugin& operator=(const NotificationPlugin&) = delete;
  ~NotificationPlugin() override {
    if (initialised_) notify_uninit();
  }

  std::string_view module() const override { return "notification"; }

  Result<void> setup(PluginSetup& setup) override {
    // Only records the name: the notification service is reached when something is sent.
    if (!notify_init(setup.config.product_name.c_str())) {
      return fail("cannot register with the desktop notification service");
    }
    initialised_ = true;
    return {};
  }

  void invoke(const BuiltinCall& call) override {
    call.responder.reject(not_supported_text(call.name));
  }

 private:
  // Set only after notify_init succeeds, so a plugin whose setup failed or never ran does not call
  // notify_uninit.
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

}  // namespace halvane::shell
