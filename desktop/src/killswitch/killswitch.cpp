#include "killswitch/killswitch.hpp"

#include <mutex>

#include "platform/files.hpp"
#include "platform/firewall.hpp"
#include "platform/known_folders.hpp"

namespace halvane_app::killswitch {
namespace {

namespace platform = halvane::platform;

constexpr platform::Ipv4Address kBox{{192, 168, 100, 1}};

// The settings' toggle sends its next command before the last one is answered, each on a thread
// of its own: an enable that wrote its file after a disable had cleared everything would leave
// the switch "on" with no rules. The calls take turns instead.
std::mutex& turns() {
  static std::mutex mutex;
  return mutex;
}

void remove_rules_and_lock_file(const std::filesystem::path& lock_file) {
  platform::lift_outgoing_confinement();
  (void)platform::remove_file(lock_file);
}

}  // namespace

std::filesystem::path lock_file_path() {
  std::filesystem::path base = platform::roaming_app_data_dir().value_or(".");
  return base / "halvane" / "kill-switch.lock";
}

halvane::Result<void, std::string> enable() {
  const std::lock_guard turn(turns());
  const std::filesystem::path lock_file = lock_file_path();
  // A folder that can't be made stops everything before any rule.
  if (auto made = platform::create_directories(lock_file.parent_path()); !made) return made;
  // The rules first: the file must never say "on" while no rule is in place.
  auto failed = [&lock_file](std::string why) -> halvane::Result<void, std::string> {
    remove_rules_and_lock_file(lock_file);
    return halvane::fail(std::move(why));
  };
  if (auto confined = platform::confine_outgoing_traffic(kBox); !confined) {
    return failed(std::move(confined).error());
  }
  if (auto written = platform::replace_file(lock_file, "active", platform::FileAccess::owner_only);
      !written) {
    return failed(std::move(written).error());
  }
  return {};
}

void disable() {
  const std::lock_guard turn(turns());
  remove_rules_and_lock_file(lock_file_path());
}

bool is_enabled() {
  auto kind = platform::path_kind(lock_file_path());
  return kind && *kind == platform::PathKind::regular_file;
}

}  // namespace halvane_app::killswitch
