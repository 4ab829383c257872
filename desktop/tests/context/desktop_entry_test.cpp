// The desktop entry that `cmake --install` puts beside the program: a dock puts the running window
// under this entry's icon only when the window's class names the entry, and desktop-file-validate
// has nothing to say about it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/compiled_config.hpp"
#include "context/app_config.hpp"

namespace halvane_app::context {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> entry_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

TEST(DesktopEntry, IsNamedAfterTheWindowClassAndValidatesClean) {
  auto settings = parse_app_config(config::app_json());
  ASSERT_TRUE(settings) << settings.error();
  const std::string identifier = settings->config.identifier;

  std::ifstream file(HALVANE_DESKTOP_ENTRY, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << HALVANE_DESKTOP_ENTRY;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto keys = entry_keys(text);
  // The shell names every window after the identifier (WM_CLASS instance and class, Wayland app
  // id), and the entry is installed as <identifier>.desktop.
  EXPECT_EQ(keys["StartupWMClass"], identifier);
  EXPECT_EQ(keys["Icon"], identifier);

  // Validated under its installed name, which the validator also judges.
  const fs::path folder =
      fs::temp_directory_path() / ("halvane-entry-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path installed = folder / (identifier + ".desktop");
  std::ofstream(installed, std::ios::binary) << text;
  const std::string command = "desktop-file-validate '" + installed.string() + "' 2>&1";
  FILE* validator = ::popen(command.c_str(), "r");
  ASSERT_NE(validator, nullptr);
  std::string said;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), validator) != nullptr) said += buffer.data();
  const int status = ::pclose(validator);
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 127)
      << "desktop-file-validate is missing (scripts/setup installs it)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_EQ(said, "") << "hints and warnings count too";
}

}  // namespace
}  // namespace halvane_app::context
