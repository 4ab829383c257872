// The program's 21 command names and how the dispatcher finds them: one choice by the name's
// length, then whole-name comparisons in the table's order. No allocation, no hashing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvane_app::commands {

// In the dispatcher's order: by name length, then as compared.
enum class CommandId : std::uint8_t {
  get_logs,
  scan_wifi,
  pause_box,
  get_status,
  setup_wifi,
  setup_tier,
  get_config,
  reboot_box,
  resume_box,
  setup_bridges,
  factory_reset,
  pi_update_check,
  pi_update_apply,
  tor_new_identity,
  is_box_connected,
  pi_update_status,
  check_for_updates,
  enable_kill_switch,
  check_usb_interface,
  disable_kill_switch,
  is_kill_switch_enabled,
};

inline constexpr std::size_t kCommandCount = 21;

// The command of exactly that name (bytes compared, case and blanks count), if any.
std::optional<CommandId> match_command(std::string_view name) noexcept;

std::string_view command_name(CommandId id) noexcept;

// The kill-switch commands, which run one after the other on the kill switch's lane.
constexpr bool runs_on_kill_switch_lane(CommandId id) noexcept {
  return id == CommandId::enable_kill_switch || id == CommandId::disable_kill_switch ||
         id == CommandId::is_kill_switch_enabled;
}

}  // namespace halvane_app::commands
