/*
 * Checks the name table that maps command names to CommandId and back. Every listed name must
 * round-trip, and the list length must equal kCommandCount, so a command added to the table
 * without a row here fails. Near-miss names must match nothing, and the dispatcher must leave them
 * untaken.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "command_calls.hpp"
#include "commands/dispatcher.hpp"

namespace {

using halvane::command::command_not_found_text;
using namespace halvane_app::commands;

TEST(CommandTable, FindsEveryCommandByItsExactName) {
  const std::pair<std::string_view, CommandId> commands[] = {
      {"get_logs", CommandId::get_logs},
      {"scan_wifi", CommandId::scan_wifi},
      {"pause_box", CommandId::pause_box},
      {"get_status", CommandId::get_status},
      {"setup_wifi", CommandId::setup_wifi},
      {"setup_tier", CommandId::setup_tier},
      {"get_config", CommandId::get_config},
      {"reboot_box", CommandId::reboot_box},
      {"resume_box", CommandId::resume_box},
      {"setup_bridges", CommandId::setup_bridges},
      {"factory_reset", CommandId::factory_reset},
      {"pi_update_check", CommandId::pi_update_check},
      {"pi_update_apply", CommandId::pi_update_apply},
      {"tor_new_identity", CommandId::tor_new_identity},
      {"is_box_connected", CommandId::is_box_connected},
      {"pi_update_status", CommandId::pi_update_status},
      {"check_for_updates", CommandId::check_for_updates},
      {"enable_kill_switch", CommandId::enable_kill_switch},
      {"check_usb_interface", CommandId::check_usb_interface},
      {"disable_kill_switch", CommandId::disable_kill_switch},
      {"is_kill_switch_enabled", CommandId::is_kill_switch_enabled},
  };
  // The size check comes first, so the loop below covers every command in the table.
  ASSERT_EQ(std::size(commands), kCommandCount);
  for (const auto& [name, id] : commands) {
    EXPECT_EQ(match_command(name), id) << name;
    EXPECT_EQ(command_name(id), name);
  }
}

// The dispatcher refuses them and leaves the call as it came, for the shell to reject.
TEST(CommandTable, NamesThatAlmostMatchAreNotCommands) {
  // Case changes, surrounding whitespace, a trailing NUL (kept by the length-9 constructor), an
  // empty name, prefixes, extensions, a dash for an underscore and unrelated names must all fail.
  const std::string near_misses[] = {
      "Get_logs",
      "GET_STATUS",
      "get_logs ",
      " get_logs",
      "get_status\n",
      std::string("get_logs\0", 9),
      "",
      "get_log",
      "get_logsx",
      "setup-wifi",
      "is_kill_switch_enable",
      "is_kill_switch_enabledd",
      "event:listen",
      "a_name_of_no_length_at_all",
  };
  for (const std::string& name : near_misses) {
    EXPECT_FALSE(match_command(name)) << '"' << name << '"';

    // Empty managed objects are enough, since no command should run.
    auto managed = std::make_shared<halvane::command::ManagedObjects>();
    auto outcome =
        halvane::testing::call_command(invoke_dispatcher, name, nlohmann::json::object(), managed);
    EXPECT_FALSE(outcome.taken) << '"' << name << '"';
    EXPECT_FALSE(outcome.answered_before_return) << '"' << name << '"';
  }
  // The not-found text inserts the name unchanged, so an empty name leaves two spaces.
  EXPECT_EQ(command_not_found_text("Get_logs"), "Command Get_logs not found");
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
}

}  // namespace
