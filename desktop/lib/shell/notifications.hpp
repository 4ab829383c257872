// Desktop notifications, registered with the notification service under the application's name.
// The program sends none; the notification:* built-ins are not carried out.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace halvane::shell {

std::unique_ptr<Plugin> make_notification_plugin();

}  // namespace halvane::shell
