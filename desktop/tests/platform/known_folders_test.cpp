/*
 * Checks that roaming_app_data_dir gives XDG_CONFIG_HOME when it is absolute and otherwise .config
 * under the home folder, which is HOME when that is absolute and otherwise the account's home from
 * the password database; each case sets the variables through ScopedEnv before calling it.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fake_programs.hpp"

namespace {

using halvane::platform::roaming_app_data_dir;
using halvane::testing::ScopedEnv;

TEST(RoamingAppDataDir, IsTheXdgConfigHome) {
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/config", "/home/ann", "/srv/config"},
      // A relative or empty XDG_CONFIG_HOME doesn't count.
      {"relative/config", "/home/ann", "/home/ann/.config"},
      {"", "/home/ann", "/home/ann/.config"},
      {std::nullopt, "/home/ann", "/home/ann/.config"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path(c.expected))
        << c.xdg_config_home.value_or("(unset)");
  }
}

TEST(RoamingAppDataDir, FallsBackOnTheAccountsHomeWithoutHome) {
  // The expected folder is built from the password entry of the real user id, not from the
  // environment.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::filesystem::path expected = std::filesystem::path(account->pw_dir) / ".config";

  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  // Both an absent HOME and a relative one must fall back to that account's home.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(std::nullopt), std::optional<std::string>("not/absolute")}) {
    ScopedEnv home_env("HOME", home);
    EXPECT_EQ(roaming_app_data_dir(), expected) << home.value_or("(unset)");
  }
}

}  // namespace
