// What the shell is given to run the application: its configuration, package information,
// pictures, the permissions of the shell's built-in commands and the embedded page assets.
// Plain data and two small interfaces, with no window system behind them, so that the program's
// configuration and assets can be built and tested apart from the shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the embedded assets
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https addresses of the release description
  std::string pubkey;                  // verifies signed packages; the check itself doesn't use it
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  UpdaterSettings updater;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

// An RGBA picture (8 bits a channel, rows top to bottom) whose bytes are lent, not copied.
struct Picture {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// One file of the embedded page, ready to send.
struct ServedAsset {
  std::string key;  // the table key that answered, with its leading "/"
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // set for pages (".html")
};

// The embedded page files as the shell's scheme handler sees them.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The answer for a request path of the application's own scheme, after the lookup and its
  // fallbacks; none when not even the start page exists.
  virtual std::optional<ServedAsset> serve(std::string_view request_path) const = 0;
};

// Where a call of a built-in command comes from.
struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;         // a page of the application's own embedded assets
  std::string_view page_url;  // the calling page's address; remote grants match it
};

// The permissions of the shell's built-in commands ("module:command").
class CommandAuthority {
 public:
  virtual ~CommandAuthority() = default;
  virtual bool allows(std::string_view command, const CallOrigin& origin) const = 0;
  // Whether the link opener's scope lets it open this address.
  virtual bool opener_allows(std::string_view url) const = 0;
  // Every granted command, in name order.
  virtual std::vector<std::string> allowed_commands() const = 0;
};

// "Command {} not allowed by ACL", the name as sent.
inline std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<Picture> app_icon;
  Picture default_window_icon;
  std::unique_ptr<CommandAuthority> permissions;
  std::unique_ptr<AssetProvider> assets;
};

}  // namespace halvane::shell
