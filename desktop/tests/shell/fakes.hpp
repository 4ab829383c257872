// Small stand-ins for the configuration side of the application context.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "shell_api/context.hpp"

namespace halvane::shell::testing {

// Grants a fixed set of built-ins to local pages of one window label; the opener opens addresses
// with one of the given prefixes.
class FakeAuthority : public CommandAuthority {
 public:
  // The window label defaults to "main", so a test that passes only commands and prefixes grants
  // those commands to that one window.
  FakeAuthority(std::set<std::string, std::less<>> allowed, std::vector<std::string> url_prefixes,
                std::string window = "main")
      : allowed_(std::move(allowed)),
        url_prefixes_(std::move(url_prefixes)),
        window_(std::move(window)) {}

  bool allows(std::string_view command, const CallOrigin& origin) const override {
    // All three must hold: a local page, the exact window label and a granted name. For example,
    // "app:version" asked by a local page of window "second" is refused even when granted. The
    // std::less<> set lets contains take the string_view without building a string.
    return origin.local && origin.window_label == window_ && allowed_.contains(command);
  }
  bool opener_allows(std::string_view url) const override {
    for (const std::string& prefix : url_prefixes_) {
      if (url.starts_with(prefix)) return true;
    }
    return false;
  }
  std::vector<std::string> allowed_commands() const override {
    // Comes out in the set's sorted order with no duplicates, whatever order the grants were given
    // in.
    return {allowed_.begin(), allowed_.end()};
  }

 private:
  std::set<std::string, std::less<>> allowed_;
  std::vector<std::string> url_prefixes_;
  std::string window_;
};

// Serves files from a map by exact path; pages carry the given policy.
class FakeAssets : public AssetProvider {
 public:
  struct File {
    std::string content_type;
    std::string body;
  };
  FakeAssets(std::map<std::string, File, std::less<>> files, std::string policy)
      : files_(std::move(files)), policy_(std::move(policy)) {}

  std::optional<ServedAsset> serve(std::string_view request_path) const override {
    std::string key(request_path);
    // Only the empty path and "/" are rewritten; every other path must match a key exactly, so
    // "/index.html?x" or "index.html" without the slash finds nothing.
    if (key.empty() || key == "/") key = "/index.html";
    auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    // Path, body bytes and content type come from the map entry; the policy starts empty and is
    // set only for pages.
    ServedAsset asset{found->first,
                      {found->second.body.begin(), found->second.body.end()},
                      found->second.content_type,
                      std::nullopt};
    // Tested on the rewritten key, so a request for "/" gets the policy as well, while scripts and
    // styles never do.
    if (key.ends_with(".html")) asset.content_security_policy = policy_;
    return asset;
  }

 private:
  std::map<std::string, File, std::less<>> files_;
  std::string policy_;
};

// A small context for tests: the product and a test identifier, a 480x680 main window when asked
// for, the given built-ins granted to it and the given files served under "default-src 'self'".
inline AppContext small_test_context(
    bool with_window, std::set<std::string, std::less<>> granted = {},
    std::map<std::string, FakeAssets::File, std::less<>> files = {}) {
  AppContext context;
  context.config.product_name = "Halvane";
  context.config.identifier = "com.halvane.desktop.test";
  // Without a window the config lists no windows at all.
  if (with_window) {
    WindowConfig window;
    window.title = "Halvane Desktop";
    window.width = 480;
    window.height = 680;
    context.config.windows.push_back(window);
  }
  // No opener prefixes are given, so this context's authority refuses every address the opener is
  // asked to open.
  context.permissions =
      std::make_unique<FakeAuthority>(std::move(granted), std::vector<std::string>{});
  context.assets = std::make_unique<FakeAssets>(std::move(files), "default-src 'self'");
  return context;
}

// One window's state, answered as it is.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowState state) : state_(std::move(state)) {}
  const std::string& label() const override { return state_.label; }
  // The setters report success but change nothing, so state() keeps answering the state given at
  // construction.
  halvane::Result<void> set_icon(const Picture&) override { return {}; }
  halvane::Result<void> set_resizable(bool) override { return {}; }
  halvane::Result<void> set_maximizable(bool) override { return {}; }
  halvane::Result<void> show() override { return {}; }
  halvane::Result<void> set_focus() override { return {}; }
  halvane::Result<WindowState> state() override { return state_; }

 private:
  WindowState state_;
};

// Two fixed windows, "main" and "second", each 480x680 and not resizable, with a version and
// identifier set in the config.
class FakeApp : public App {
 public:
  FakeApp() {
    config_.version = "1.0.0";
    config_.identifier = "com.halvane.desktop";
    package_.name = "Halvane";
    for (const char* label : {"main", "second"}) {
      WindowState state;
      // The web view label is set equal to the window label.
      state.label = state.webview_label = label;
      state.title = std::string("title of ") + label;
      state.inner_width = 480;
      state.inner_height = 680;
      state.resizable = false;
      windows_.push_back(state);
    }
  }
  const AppConfig& config() const override { return config_; }
  const PackageInfo& package() const override { return package_; }
  std::shared_ptr<const command::ManagedObjects> managed() const override { return nullptr; }
  // Each call builds a new FakeWindow from a copy of the stored state. Two handles to the same
  // label share nothing, and an unknown label gives nullptr.
  std::shared_ptr<Window> window(std::string_view label) override {
    for (const auto& state : windows_) {
      if (state.label == label) return std::make_shared<FakeWindow>(state);
    }
    return nullptr;
  }
  // Must list the same labels the constructor creates.
  std::vector<std::string> window_labels() override { return {"main", "second"}; }
  halvane::Result<void> emit(std::string_view event, std::string_view payload) override {
    // A plain emit is recorded as sent to target "*".
    return emit_to("*", event, payload);
  }
  halvane::Result<void> emit_to(std::string_view target, std::string_view event,
                                std::string_view payload) override {
    // Records target, event and payload in call order and reports success without checking the
    // event name or payload.
    emitted.push_back({std::string(target), std::string(event), std::string(payload)});
    return {};
  }
  void exit(int) override {}
  // Runs the work at once on the calling thread, so anything a test posts "to main" has finished
  // before this returns.
  void run_on_main(std::function<void()> work) override { work(); }
  halvane::Result<void> run_on_main_and_wait(std::function<void()> work) override {
    work();
    return {};
  }

  // Public so tests can read back each emitted (target, event, payload) triple.
  std::vector<std::array<std::string, 3>> emitted;

 private:
  AppConfig config_;
  PackageInfo package_;
  std::vector<WindowState> windows_;
};

}  // namespace halvane::shell::testing
