#include "killswitch/killswitch.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "logging/logging.hpp"
#include "platform/boot_time.hpp"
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

// A record that a step has to write. The steps gather them, so that a reading can leave out
// what the reading before it wrote already.
struct Finding {
  logging::Level level = logging::Level::warn;
  std::string text;

  bool operator==(const Finding&) const = default;
};
using Findings = std::vector<Finding>;

void write(const Findings& findings) {
  for (const Finding& finding : findings) log()->log(finding.level, finding.text);
}

// The settings' toggle sends its next command before the last one is answered, each on a thread
// of its own: an enable that wrote its file after a disable had cleared everything would leave
// the switch "on" with no rules. The calls take turns instead, and the readings among them keep
// what the last one found.
struct Turns {
  std::mutex mutex;
  Findings last_reading;  // guarded by mutex
};

Turns& turns() {
  static Turns turns;
  return turns;
}

// Writes what a reading found unless the reading before found the same.
void write_once(Findings findings) {
  Findings& last = turns().last_reading;
  if (findings == last) return;
  write(findings);
  last = std::move(findings);
}

std::string escaped(const std::string& text) {
  return halvane::text::escape_controls(text);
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
void remove_lock_file(const platform::CheckedPath& lock_file, Findings& findings) {
  auto kind = platform::path_kind(lock_file);
  if (kind && *kind == platform::PathKind::absent) return;
  if (kind && *kind == platform::PathKind::folder) {
    findings.push_back({logging::Level::warn, "Kill switch lock file path " +
                                                  escaped(lock_file.full().string()) +
                                                  " is a folder: left as it is"});
    return;
  }
  if (auto removed = platform::remove_file(lock_file); !removed) {
    findings.push_back(
        {logging::Level::warn, "Kill switch lock file " + escaped(lock_file.full().string()) +
                                   " could not be removed: " + escaped(removed.error())});
  }
}

// The rules first, then the lock file, but the file only once the rules are known to be gone:
// a switch that can't lift them (no right to, as for a user after a run as root) keeps reading
// on while they may still block, and says why.
halvane::Result<void, std::string> switch_off(const platform::CheckedPath& lock_file,
                                              Findings& findings) {
  auto lifted = platform::lift_outgoing_confinement();
  if (lifted) {
    remove_lock_file(lock_file, findings);
    return {};
  }
  std::string text = "Kill switch rules could not be removed: " + escaped(lifted.error());
  auto kind = platform::path_kind(lock_file);
  if (kind && *kind == platform::PathKind::regular_file) {
    text += ": the lock file stays and the switch reads on";
  }
  findings.push_back({logging::Level::warn, std::move(text)});
  return halvane::fail(std::move(lifted).error());
}

halvane::Result<void, std::string> failed_to_enable(std::string why, Findings& findings) {
  findings.push_back(
      {logging::Level::warn, "Kill switch could not be switched on: " + escaped(why)});
  return halvane::fail(std::move(why));
}

// Whether the lock file was written before this boot began, which rules that end with the boot
// can't have outlived; false when that can't be told (a debug finding says why).
bool from_before_this_boot(const platform::CheckedPath& lock_file, Findings& findings) {
  if (!platform::kConfinementEndsWithBoot) return false;
  auto written = platform::modification_time(lock_file);
  auto boot = platform::boot_time();
  if (!written || !boot) {
    findings.push_back(
        {logging::Level::debug, "Kill switch lock file's age could not be told: " +
                                    escaped(!written ? written.error() : boot.error())});
    return false;
  }
  return *written < *boot;
}

// A reading's switch-off: whether the switch is off now. `why` is written first when it is, then
// whatever the switch-off found.
bool switched_off_for(const platform::CheckedPath& lock_file, std::string why, Findings& findings) {
  Findings removal;
  const bool off = static_cast<bool>(switch_off(lock_file, removal));
  if (off) findings.push_back({logging::Level::warn, std::move(why)});
  findings.insert(findings.end(), removal.begin(), removal.end());
  return off;
}

// The reading itself; what it finds goes to `findings`.
bool read(const platform::CheckedPath& lock_file, Findings& findings) {
  auto kind = platform::path_kind(lock_file);
  if (!kind) {
    findings.push_back({logging::Level::debug,
                        "Kill switch lock file could not be looked at: " + escaped(kind.error())});
    return false;
  }
  if (*kind != platform::PathKind::regular_file) return false;
  auto in_place = platform::outgoing_confinement_in_place(kBox);
  if (!in_place) {
    findings.push_back({logging::Level::debug,
                        "Kill switch rules could not be asked for: " + escaped(in_place.error())});
    // Without the right to ask, the lock file is all there is to go by, as long as it is of this
    // boot.
    if (!from_before_this_boot(lock_file, findings)) return true;
    findings.push_back({logging::Level::warn,
                        "Kill switch lock file is older than this boot, which its rules can't "
                        "have outlived: it is removed and the switch is off"});
    remove_lock_file(lock_file, findings);
    return false;
  }
  if (from_before_this_boot(lock_file, findings)) {
    // Whatever table is there now was not loaded for this file (only a clock set back makes it
    // look so): it goes with the file, so that "off" is never read while a table of ours blocks.
    return !switched_off_for(lock_file,
                             "Kill switch lock file is older than this boot, which its rules "
                             "can't have outlived: it is removed with any table of ours and the "
                             "switch is off",
                             findings);
  }
  if (*in_place) return true;
  // Something else removed or changed the rules (a flushed rule set, a rule put in front, a table
  // of the name made anew): what is left of the table may still reject, or traffic may pass.
  // Either way the table goes with the lock file, in one step, so that the switch is off for
  // certain; a table that can't be removed keeps it reading on.
  return !switched_off_for(lock_file,
                           "Kill switch rules are gone or changed: the table and the lock file "
                           "are removed and the switch is off",
                           findings);
}

// The lock file, its folders reached one at a time as the roaming application-data folder is
// checked (from the home folder down): a link that another user planted there is never followed.
platform::CheckedPath lock_file_location() {
  return platform::roaming_app_data_folder().value_or(platform::CheckedPath::from(".")) /
         "halvane" / "kill-switch.lock";
}

halvane::Result<void, std::string> switch_on(Findings& findings) {
  const platform::CheckedPath lock_file = lock_file_location();
  // A folder that can't be made, or a lock file path that isn't ours, stops everything before
  // any rule.
  if (auto made = platform::create_directories(lock_file.parent()); !made) {
    return failed_to_enable(std::move(made).error(), findings);
  }
  if (auto why = not_ours(lock_file.full(), platform::path_kind(lock_file))) {
    return failed_to_enable(std::move(*why), findings);
  }
  // The rules first: the file must never say "on" while no rule is in place.
  auto undo = [&](std::string why) -> halvane::Result<void, std::string> {
    auto off = switch_off(lock_file, findings);
    (void)off;  // its failure is among the findings
    return failed_to_enable(std::move(why), findings);
  };
  if (auto confined = platform::confine_outgoing_traffic(kBox); !confined) {
    return undo(std::move(confined).error());
  }
  auto written = platform::replace_file(lock_file, "active", platform::FileAccess::owner_only);
  if (!written) return undo(std::move(written).error());
  return {};
}

}  // namespace

std::filesystem::path lock_file_path() {
  return lock_file_location().full();
}

halvane::Result<void, std::string> enable() {
  const std::lock_guard turn(turns().mutex);
  Findings findings;
  auto enabled = switch_on(findings);
  write(findings);
  // The state changed: the next reading's findings are new.
  turns().last_reading.clear();
  return enabled;
}

halvane::Result<void, std::string> disable() {
  const std::lock_guard turn(turns().mutex);
  Findings findings;
  auto disabled = switch_off(lock_file_location(), findings);
  write(findings);
  turns().last_reading.clear();
  return disabled;
}

bool is_enabled() {
  const std::lock_guard turn(turns().mutex);
  Findings findings;
  const bool enabled = read(lock_file_location(), findings);
  write_once(std::move(findings));
  return enabled;
}

}  // namespace halvane_app::killswitch
