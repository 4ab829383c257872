/*
 * Finds a command by name in two steps: a switch on the name's length, then whole-name comparisons
 * against the few commands of that length, in the table's order. kNames is indexed by a
 * CommandId's numeric value, so the array, the enum and the switch must all list the commands in
 * the same order. A compile-time check runs the lookup on every table entry, so any disagreement
 * between them stops the build.
 */
#include "commands/command_table.hpp"

#include <array>
#include <initializer_list>

namespace halvane_app::commands {

namespace {

constexpr std::array<std::string_view, kCommandCount> kNames = {
    "get_logs",
    "scan_wifi",
    "pause_box",
    "get_status",
    "setup_wifi",
    "setup_tier",
    "get_config",
    "reboot_box",
    "resume_box",
    "setup_bridges",
    "factory_reset",
    "pi_update_check",
    "pi_update_apply",
    "tor_new_identity",
    "is_box_connected",
    "pi_update_status",
    "check_for_updates",
    "enable_kill_switch",
    "check_usb_interface",
    "disable_kill_switch",
    "is_kill_switch_enabled",
};

constexpr std::string_view name_of(CommandId id) {
  // The id's numeric value is used directly as the index, which is why kNames must keep the enum's
  // order entry for entry.
  return kNames[static_cast<std::size_t>(id)];
}

// The commands of one name length, in table order; the first whose name matches.
constexpr std::optional<CommandId> among(std::string_view name,
                                         std::initializer_list<CommandId> candidates) {
  for (CommandId id : candidates) {
    if (name_of(id) == name) return id;
  }
  return std::nullopt;
}

constexpr std::optional<CommandId> match(std::string_view name) {
  using enum CommandId;
  // Example: "setup_tier" is 10 bytes long, so it is compared with the six names of case 10 and
  // matches the third. A length no command has, such as 11, returns nullopt at default without a
  // single comparison. A new command needs its id added under its length here.
  switch (name.size()) {
    case 8:
      return among(name, {get_logs});
    case 9:
      return among(name, {scan_wifi, pause_box});
    case 10:
      return among(name, {get_status, setup_wifi, setup_tier, get_config, reboot_box, resume_box});
    case 13:
      return among(name, {setup_bridges, factory_reset});
    case 15:
      return among(name, {pi_update_check, pi_update_apply});
    case 16:
      return among(name, {tor_new_identity, is_box_connected, pi_update_status});
    case 17:
      return among(name, {check_for_updates});
    case 18:
      return among(name, {enable_kill_switch});
    case 19:
      return among(name, {check_usb_interface, disable_kill_switch});
    case 22:
      return among(name, {is_kill_switch_enabled});
    default:
      return std::nullopt;
  }
}

// Every name is found under its own length, as itself: the table and the switch agree.
constexpr bool every_name_matches_itself() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto found = match(kNames[i]);
    if (!found || static_cast<std::size_t>(*found) != i) return false;
  }
  return true;
}
// A name listed under the wrong length, or under the wrong id, makes this assertion fail at
// compile time.
static_assert(every_name_matches_itself());

}  // namespace

std::optional<CommandId> match_command(std::string_view name) noexcept {
  return match(name);
}

std::string_view command_name(CommandId id) noexcept {
  return name_of(id);
}

}  // namespace halvane_app::commands
