// Launch at login as an XDG autostart entry: <autostart folder>/<identifier>.desktop, whose Exec
// line starts this program with the given arguments. Enabled means the entry exists.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "shell/shell.hpp"

namespace halvane::shell {

struct AutostartEntry {
  std::string identifier;  // the file's name without ".desktop"
  std::string name;        // what session managers show
  std::string program;     // absolute path of the program to start
  std::vector<std::string> arguments;
};

// The Exec value for a program and its arguments, quoted and escaped as desktop entries want:
// arguments with reserved characters in double quotes (the program always), "%" doubled, and the
// string escapes applied on top.
std::string desktop_exec_line(std::string_view program, const std::vector<std::string>& arguments);

// The whole .desktop file.
std::string autostart_file_text(const AutostartEntry& entry);

// $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else ~/.config/autostart,
// as the start-up settled it; its folders from the home folder down are opened one at a time, so
// a link that another user planted there is refused (see platform::user_homes).
Result<platform::CheckedPath> autostart_folder();

// The path of the running program (/proc/self/exe).
Result<std::string> current_program_path();

class Autostart {
 public:
  Autostart(AutostartEntry entry, platform::CheckedPath folder);

  // Writes the entry (creating the folder), replacing one that is there.
  Result<void> enable() const;
  // Removes the entry (a link there itself); nothing to do when there is none.
  Result<void> disable() const;
  // Whether anything stands at the entry's place.
  Result<bool> is_enabled() const;
  std::filesystem::path file() const;

 private:
  platform::CheckedPath entry_file() const;

  AutostartEntry entry_;
  platform::CheckedPath folder_;
};

// The "autostart" plugin: autostart:enable, autostart:disable, autostart:is_enabled, starting the
// running program with `arguments`.
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> arguments);

}  // namespace halvane::shell
