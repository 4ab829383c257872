#include "killswitch/killswitch.hpp"

#include <mutex>

#include "logging/logging.hpp"
#include "platform/files.hpp"
#include "platform/firewall.hpp"
#include "platform/known_folders.hpp"
#include "text/escape.hpp"

namespace halvane_app::killswitch {
namespace {

namespace platform = halvane::platform;

constexpr platform::Ipv4Address kBox{{192, 168, 100, 1}};
constexpr const char* kLogTarget = "halvane_app::killswitch";

std::shared_ptr<spdlog::logger> log() {
  return logging::logger(kLogTarget);
}

// The settings' toggle sends its next command before the last one is answered, each on a thread
// of its own: an enable that wrote its file after a disable had cleared everything would leave
// the switch "on" with no rules. The calls take turns instead.
std::mutex& turns() {
  static std::mutex mutex;
  return mutex;
}

// Why the lock file's path can't be ours, or nothing when it can: only a regular file or
// nothing at all is. A link is never written through, a folder never taken for the file.
std::optional<std::string> not_ours(const std::filesystem::path& lock_file,
                                    const halvane::Result<platform::PathKind, std::string>& kind) {
  if (!kind) return kind.error();
  switch (*kind) {
    case platform::PathKind::absent:
    case platform::PathKind::regular_file:
      return std::nullopt;
    case platform::PathKind::link:
      return lock_file.string() + " is a symbolic link, not the kill switch's lock file: remove it";
    case platform::PathKind::folder:
      return lock_file.string() + " is a folder, not the kill switch's lock file: remove it";
    case platform::PathKind::other:
      break;
  }
  return lock_file.string() + " is not a regular file, not the kill switch's lock file: remove it";
}

// Removes the lock file, or a link or anything else but a folder that stands in its place (a
// link itself, never its target). A folder was not made by the program and is left as it is;
// the switch reads off all the same.
void remove_lock_file(const platform::CheckedPath& lock_file) {
  auto kind = platform::path_kind(lock_file);
  if (kind && *kind == platform::PathKind::absent) return;
  if (kind && *kind == platform::PathKind::folder) {
    log()->warn("Kill switch lock file path {} is a folder: left as it is",
                halvane::text::escape_controls(lock_file.full().string()));
    return;
  }
  if (auto removed = platform::remove_file(lock_file); !removed) {
    log()->warn("Kill switch lock file {} could not be removed: {}",
                halvane::text::escape_controls(lock_file.full().string()),
                halvane::text::escape_controls(removed.error()));
  }
}

// The rules first, then the lock file, but the file only once the rules are known to be gone:
// a switch that can't lift them (no right to, as for a user after a run as root) keeps reading
// on while they may still block.
void switch_off(const platform::CheckedPath& lock_file) {
  auto lifted = platform::lift_outgoing_confinement();
  if (lifted) {
    remove_lock_file(lock_file);
    return;
  }
  const std::string why = halvane::text::escape_controls(lifted.error());
  auto kind = platform::path_kind(lock_file);
  if (kind && *kind == platform::PathKind::regular_file) {
    log()->warn(
        "Kill switch rules could not be removed: {}: the lock file stays and the switch reads on",
        why);
  } else {
    log()->warn("Kill switch rules could not be removed: {}", why);
  }
}

halvane::Result<void, std::string> failed_to_enable(std::string why) {
  log()->warn("Kill switch could not be switched on: {}", halvane::text::escape_controls(why));
  return halvane::fail(std::move(why));
}

// The lock file, its folders reached one at a time as the roaming application-data folder is
// checked (from the home folder down): a link that another user planted there is never followed.
platform::CheckedPath lock_file_location() {
  return platform::roaming_app_data_folder().value_or(platform::CheckedPath::from(".")) /
         "halvane" / "kill-switch.lock";
}

}  // namespace

std::filesystem::path lock_file_path() {
  return lock_file_location().full();
}

halvane::Result<void, std::string> enable() {
  const std::lock_guard turn(turns());
  const platform::CheckedPath lock_file = lock_file_location();
  // A folder that can't be made, or a lock file path that isn't ours, stops everything before
  // any rule.
  if (auto made = platform::create_directories(lock_file.parent()); !made) {
    return failed_to_enable(std::move(made).error());
  }
  if (auto why = not_ours(lock_file.full(), platform::path_kind(lock_file))) {
    return failed_to_enable(std::move(*why));
  }
  // The rules first: the file must never say "on" while no rule is in place.
  auto undo = [&lock_file](std::string why) -> halvane::Result<void, std::string> {
    switch_off(lock_file);
    return failed_to_enable(std::move(why));
  };
  if (auto confined = platform::confine_outgoing_traffic(kBox); !confined) {
    return undo(std::move(confined).error());
  }
  auto written = platform::replace_file(lock_file, "active", platform::FileAccess::owner_only);
  if (!written) return undo(std::move(written).error());
  return {};
}

void disable() {
  const std::lock_guard turn(turns());
  switch_off(lock_file_location());
}

bool is_enabled() {
  const std::lock_guard turn(turns());
  const platform::CheckedPath lock_file = lock_file_location();
  auto kind = platform::path_kind(lock_file);
  if (!kind) {
    // Asked once a second by the page: at debug, as a firewall that can't be asked is.
    log()->debug("Kill switch lock file could not be looked at: {}",
                 halvane::text::escape_controls(kind.error()));
    return false;
  }
  if (*kind != platform::PathKind::regular_file) return false;
  auto in_place = platform::outgoing_confinement_in_place(kBox);
  if (!in_place) {
    // Without the right to ask the lock file is all there is to go by.
    log()->debug("Kill switch rules could not be asked for: {}",
                 halvane::text::escape_controls(in_place.error()));
    return true;
  }
  if (*in_place) return true;
  // Something else removed or changed the rules (a flushed rule set, a rule put in front, a table
  // of the name made anew): traffic passes, so the switch is off and the lock file must stop
  // saying otherwise.
  log()->warn(
      "Kill switch rules are gone or changed: the lock file is removed and the switch is off");
  remove_lock_file(lock_file);
  return false;
}

}  // namespace halvane_app::killswitch
