#include "killswitch/killswitch.hpp"

#include <vector>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace halvane_app::killswitch {
namespace {

using Arguments = std::vector<std::string>;

// The four netsh runs, one argument per item.
// clang-format off
const Arguments& add_allow_rule() {
  static const Arguments arguments = {
      "advfirewall", "firewall", "add", "rule", "name=Halvane-KillSwitch-Allow",
      "dir=out", "action=allow", "remoteip=192.168.100.1", "protocol=any"};
  return arguments;
}

const Arguments& add_block_rule() {
  static const Arguments arguments = {
      "advfirewall", "firewall", "add", "rule", "name=Halvane-KillSwitch-Block",
      "dir=out", "action=block", "remoteip=any", "protocol=any"};
  return arguments;
}

const Arguments& delete_allow_rule() {
  static const Arguments arguments = {
      "advfirewall", "firewall", "delete", "rule", "name=Halvane-KillSwitch-Allow"};
  return arguments;
}

const Arguments& delete_block_rule() {
  static const Arguments arguments = {
      "advfirewall", "firewall", "delete", "rule", "name=Halvane-KillSwitch-Block"};
  return arguments;
}
// clang-format on

// Only a netsh that can't be started (or waited for) fails: without administrator rights it
// runs and refuses, and that answer is deliberately not looked at.
halvane::Result<void, std::string> run_netsh(const Arguments& arguments) {
  auto ran = halvane::platform::run_process("netsh", arguments);
  if (!ran) return halvane::fail(std::move(ran).error());
  return {};
}

}  // namespace

std::filesystem::path lock_file_path() {
  std::filesystem::path base = halvane::platform::roaming_app_data_dir().value_or(".");
  return base / "halvane" / "kill-switch.lock";
}

halvane::Result<void, std::string> enable() {
  const std::filesystem::path lock_file = lock_file_path();
  if (auto made = halvane::platform::create_directories(lock_file.parent_path()); !made) {
    return made;
  }
  if (auto written = halvane::platform::write_file(lock_file, "active"); !written) return written;
  if (auto allowed = run_netsh(add_allow_rule()); !allowed) return allowed;
  return run_netsh(add_block_rule());
}

void disable() {
  (void)run_netsh(delete_allow_rule());
  (void)run_netsh(delete_block_rule());
  const std::filesystem::path lock_file = lock_file_path();
  if (halvane::platform::path_exists(lock_file)) (void)halvane::platform::remove_file(lock_file);
}

bool is_enabled() {
  return halvane::platform::path_exists(lock_file_path());
}

}  // namespace halvane_app::killswitch
