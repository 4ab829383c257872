// The desktop web-view shell: the application's window and web view, the page bridge, events to
// the page, the serving of the embedded page and the shell's built-in commands.
//
// The program assembles an Application (plugins, managed objects, a setup hook, its one command
// handler) and runs it with an AppContext. Everything here is independent of the window system;
// the GTK/WebKitGTK backend lives in gtk_shell.cpp, and another backend can stand beside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "command/call.hpp"
#include "shell_api/context.hpp"

namespace halvane::shell {

// A snapshot of a window and its web view. Sizes and positions are in physical pixels (logical
// pixels times `scale_factor`); positions are those the window system reports.
struct WindowState {
  std::string label;
  std::string webview_label;
  std::string title;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  int webview_x = 0, webview_y = 0, webview_width = 0, webview_height = 0;
  double scale_factor = 1.0;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool always_on_top = false;
  bool enabled = true;
};

// A window of the running application, by its label. Callable from any thread: the work is done on
// the main thread while the caller waits. Once the window has closed every operation fails.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> set_icon(const Picture& icon) = 0;
  virtual Result<void> set_resizable(bool resizable) = 0;
  // Asks the window manager to offer no maximise action (and button) for the window.
  virtual Result<void> set_maximizable(bool maximizable) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<WindowState> state() = 0;
};

// The running application, as the setup hook, plugins and the program's services see it.
// Every operation may be called from any thread.
class App {
 public:
  virtual ~App() = default;

  virtual const AppConfig& config() const = 0;
  virtual const PackageInfo& package() const = 0;
  virtual std::shared_ptr<const command::ManagedObjects> managed() const = 0;

  // The window of that label, or null when there is none (never created, or closed).
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // The labels of the open windows, in the order they were created.
  virtual std::vector<std::string> window_labels() = 0;

  // Sends an event with a JSON payload to the listeners of every page of the application's own
  // origin. Fails when the name or the payload is invalid; delivery itself happens on the main
  // thread after this returns.
  virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
  // The same for the page of one web view (or window) label.
  virtual Result<void> emit_to(std::string_view target, std::string_view event,
                               std::string_view payload_json) = 0;

  // Ends the event loop; run() then returns this code. The first request wins.
  virtual void exit(int code) = 0;

  // Runs work on the main thread later (at once, in order, when called from the main thread itself
  // it still waits for the next loop iteration).
  virtual void run_on_main(std::function<void()> work) = 0;
  // Runs work on the main thread and waits until it is done; on the main thread itself it runs at
  // once. Fails, without running the work, when the event loop has ended.
  virtual Result<void> run_on_main_and_wait(std::function<void()> work) = 0;
};

// The application as a managed object: commands find it through their call's managed objects
// (`call.managed->get<AppHandle>()->lock()`). Weak, so a call that outlives the application gets
// null instead of a dangling handle.
struct AppHandle {
  std::weak_ptr<App> app;
  std::shared_ptr<App> lock() const { return app.lock(); }
};

// The shell's own version, which app:shell_version reports.
inline constexpr std::string_view kShellVersion = "1.0.0";

// One built-in command call, after the permission check, as a plugin receives it.
struct BuiltinCall {
  std::string_view name;     // the full name as sent, "module:command"
  std::string_view command;  // the part after the module's colon
  const command::Arguments& arguments;
  const CallOrigin& origin;
  const CommandAuthority& authority;
  App& app;
  const command::Responder& responder;
};

// Options of the bridge script that plugins may switch on.
struct BridgeOptions {
  bool open_links = false;  // take new-context link clicks from the page to opener:open_url
};

// What a plugin may change while the application is built, before the event loop starts.
struct PluginSetup {
  const AppConfig& config;
  const PackageInfo& package;
  command::ManagedObjects& managed;
  BridgeOptions& bridge;
};

// A plugin answers the built-in commands of one module ("<module>:...").
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view module() const = 0;
  virtual Result<void> setup(PluginSetup& setup) = 0;
  // Answers a granted command of the module; runs on one of the request threads.
  virtual void invoke(const BuiltinCall& call) = 0;
};

// Called once on the main thread when the event loop is ready and the configured windows exist. An
// error is fatal: the shell writes "Failed to setup app: <error>" to standard error and run()
// returns a non-zero code.
using SetupHook = std::function<Result<void>(App& app)>;

class Application {
 public:
  Application& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Application& manage(std::shared_ptr<T> object) {
    parts_.managed->manage(std::move(object));
    return *this;
  }
  Application& setup(SetupHook hook);
  Application& command_handler(command::CommandHandler handler);
  // Called once, on the main thread, when the first call from a page arrives, with its command
  // name: the moment the page is up and talking, which start-up measurements look for.
  Application& on_first_call(std::function<void(std::string_view command)> observer);

  // Builds the application from the context (taking over what was assembled), opens its windows and
  // runs the event loop on this thread until the application ends. The value is the exit code: the
  // one given to App::exit, 0 when the last window has closed or SIGTERM, SIGINT or SIGHUP came
  // (which end the application as closing its last window does), 1 after a failed setup hook. An
  // error means the application could not be built or started (no display, a plugin that failed to
  // set up, ...).
  Result<int> run(AppContext context);

  // What the backend takes over from the builder.
  struct Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::shared_ptr<command::ManagedObjects> managed;
    SetupHook setup;
    command::CommandHandler handler;
    std::function<void(std::string_view command)> first_call;
  };

 private:
  Parts parts_{{}, std::make_shared<command::ManagedObjects>(), {}, {}, {}};
};

// The exit code run() returns after a failed setup hook.
inline constexpr int kSetupFailedExitCode = 1;

}  // namespace halvane::shell
