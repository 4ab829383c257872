/*
 * Turns launch at login on, off, or queries it by writing, removing or checking an XDG desktop
 * entry for the running program. The plugin checks the application identifier once at setup. On
 * each call it builds a fresh Autostart from the program's current path and the autostart folder,
 * runs the requested operation, and answers through the call's responder. The entry's text comes
 * from autostart_file_text, whose Exec line quotes each argument, applies the string escapes, and
 * then doubles percent signs.
 */
#include "shell/autostart.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "shell/builtins.hpp"

namespace halvane::shell {

namespace {

namespace fs = std::filesystem;

// For example "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view argument) {
  // An empty argument is quoted so it survives as a separate "" argument instead of vanishing from
  // the Exec line.
  if (argument.empty()) return true;
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  return argument.find_first_of(reserved) != std::string_view::npos;
}

std::string quote_argument(std::string_view argument, bool always) {
  // always is set for the program path, so even a plain path goes in double quotes.
  if (!always && !needs_quotes(argument)) return std::string(argument);
  std::string quoted = "\"";
  for (char c : argument) {
    // Inside double quotes these four characters are backslash-escaped, so the argument a"b
    // becomes "a\"b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The escapes of a desktop entry's string values.
std::string escape_string_value(std::string_view value) {
  // This is applied to the whole Exec line after quoting, so the quoting backslashes are doubled
  // in turn: "a\"b" is written to the file as "a\\"b".
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Run last, so a literal %f in an argument becomes %%f and is read as a percent sign rather than a
// field code.
std::string double_percent(std::string_view value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

Result<void> write_whole_file(const platform::CheckedPath& path, const std::string& text) {
  // Written to a new file beside the target and renamed over it, so a session manager never
  // reads half an entry and nothing planted there (a link) is ever written through.
  auto replaced = platform::replace_file(path, text, platform::FileAccess::usual);
  if (!replaced) return fail("cannot write " + path.full().string() + ": " + replaced.error());
  return {};
}

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  std::string_view module() const override { return "autostart"; }

  Result<void> setup(PluginSetup& setup) override {
    // The identifier becomes the entry's file name, so it may not be empty, contain a slash, or be
    // "." or "..". This keeps the file directly inside the autostart folder; Autostart itself does
    // not check it.
    if (setup.config.identifier.empty() || setup.config.identifier.find('/') != std::string::npos ||
        setup.config.identifier == "." || setup.config.identifier == "..") {
      return fail("the application identifier cannot name an autostart entry");
    }
    identifier_ = setup.config.identifier;
    name_ = setup.config.product_name;
    return {};
  }

  void invoke(const BuiltinCall& call) override {
    // A failure to find the program or the folder rejects every command, including unknown ones,
    // before any dispatch.
    auto autostart = current();
    if (!autostart) {
      call.responder.reject(autostart.error());
      return;
    }
    if (call.command == "enable") {
      auto done = autostart->enable();
      // Success resolves with the JSON text null.
      done ? call.responder.resolve("null") : call.responder.reject(done.error());
    } else if (call.command == "disable") {
      auto done = autostart->disable();
      done ? call.responder.resolve("null") : call.responder.reject(done.error());
    } else if (call.command == "is_enabled") {
      auto enabled = autostart->is_enabled();
      enabled ? call.responder.resolve(*enabled ? "true" : "false")
              : call.responder.reject(enabled.error());
    } else {
      // call.name is the full name, such as "autostart:foo", so the rejection names the whole
      // command.
      call.responder.reject(not_supported_text(call.name));
    }
  }

 private:
  // Looked up at each call: the entry follows the program file and the session's folders.
  Result<Autostart> current() const {
    auto program = current_program_path();
    if (!program) return fail(std::move(program).error());
    auto folder = autostart_folder();
    if (!folder) return fail(std::move(folder).error());
    return Autostart(AutostartEntry{identifier_, name_, *program, arguments_}, *folder);
  }

  // Fixed at construction and appended after the program on every Exec line this plugin writes.
  std::vector<std::string> arguments_;
  std::string identifier_;
  std::string name_;
};

}  // namespace

std::string desktop_exec_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quote_argument(program, /*always=*/true);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_argument(argument, /*always=*/false);
  }
  // Escaping must precede percent doubling: escape_string_value leaves % alone, and doubling last
  // leaves backslashes untouched.
  return double_percent(escape_string_value(line));
}

std::string autostart_file_text(const AutostartEntry& entry) {
  // Name is only string-escaped, not percent-doubled; Exec alone goes through desktop_exec_line.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         escape_string_value(entry.name) +
         "\n"
         "Exec=" +
         desktop_exec_line(entry.program, entry.arguments) +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<platform::CheckedPath> autostart_folder() {
  auto config_home = platform::roaming_app_data_folder();
  if (!config_home) return fail("cannot find the home folder for the autostart entry");
  return *config_home / "autostart";
}

Result<std::string> current_program_path() {
  std::error_code error;
  // Reads the Linux /proc link to the running executable, so the Exec path follows wherever the
  // program runs from now.
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the program's own path: " + os_error_text(error));
  return program.string();
}

Autostart::Autostart(AutostartEntry entry, platform::CheckedPath folder)
    : entry_(std::move(entry)), folder_(std::move(folder)) {}

platform::CheckedPath Autostart::entry_file() const {
  return folder_ / (entry_.identifier + ".desktop");
}

fs::path Autostart::file() const {
  return entry_file().full();
}

Result<void> Autostart::enable() const {
  // The folder is created first because replace_file writes beside the target and needs the folder
  // to exist.
  if (auto made = platform::create_directories(folder_); !made) {
    return fail("cannot create " + folder_.full().string() + ": " + made.error());
  }
  return write_whole_file(entry_file(), autostart_file_text(entry_));
}

Result<void> Autostart::disable() const {
  auto removed = platform::remove_file(entry_file());
  if (removed) return {};
  // Nothing to remove is no error; a link that was refused on the way is.
  auto kind = platform::path_kind(entry_file());
  // When path_kind itself fails, or finds something still there, the original removal error is
  // reported.
  if (kind && *kind == platform::PathKind::absent) return {};
  return fail("cannot remove " + file().string() + ": " + removed.error());
}

Result<bool> Autostart::is_enabled() const {
  auto kind = platform::path_kind(entry_file());
  if (!kind) return fail("cannot read " + file().string() + ": " + kind.error());
  // Only presence is checked and the contents are never read, so any file under this name counts
  // as enabled.
  return *kind != platform::PathKind::absent;
}

std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> arguments) {
  return std::make_unique<AutostartPlugin>(std::move(arguments));
}

}  // namespace halvane::shell
