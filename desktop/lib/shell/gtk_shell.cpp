// The shell's GTK 3 / WebKitGTK 4.1 backend: the event loop, the windows and their web views, the
// application's URI scheme, the page bridge's channel and the delivery of answers and events.
//
// Threads: everything that touches GTK or WebKit runs on the main thread. Calls from the page are
// taken in on the main thread, checked, and queued for the request threads (CallPool); their
// answers and all events come back through MainThread::post.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_homes.hpp"
#include "shell/backend.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/call_pool.hpp"
#include "shell/event_registry.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"
#include "shell/tray_registry.hpp"
#include "shell/web_data_folders.hpp"
#include "text/escape.hpp"

namespace halvane::shell {

namespace {

using nlohmann::json;

// How long the shell waits at the end for calls still running on their threads.
constexpr auto kCallDrainLimit = std::chrono::milliseconds(2000);

// The request threads. What holds one for long: built-in queries of a window, which wait for the
// main thread. The page has a few of those in flight at most; eight threads leave room for them
// with others still moving, while the program's own commands only hand their work on (the kill
// switch's to a lane of its own, the others to the run time). A flood of calls waits in the queue
// instead: an entry is one parsed message and its responder, so 16384 of them are a few
// megabytes at most for a page's ordinary calls.
constexpr CallPool::Limits kCallLimits{8, 16384};

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct BytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// GBytes that own a moved-in vector, without copying it.
GBytes* bytes_owning(std::vector<std::uint8_t> data) {
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(data));
  const void* start = owned->data();
  const gsize size = owned->size();
  return g_bytes_new_with_free_func(
      start, size,
      [](gpointer vector) {
        std::unique_ptr<std::vector<std::uint8_t>> release(
            static_cast<std::vector<std::uint8_t>*>(vector));
      },
      owned.release());
}

Result<GPtr<GdkPixbuf>> pixbuf_from(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() !=
          static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    return fail("the icon's bytes do not match its size");
  }
  std::unique_ptr<GBytes, BytesDeleter> bytes(
      g_bytes_new(picture.rgba.data(), picture.rgba.size()));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                picture.width, picture.height, picture.width * 4);
  if (pixbuf == nullptr) return fail("the icon could not be made into a picture");
  return GPtr<GdkPixbuf>(pixbuf);
}

std::string window_closed_text(std::string_view label) {
  return "window `" + std::string(label) + "` is closed";
}

class GtkShell;

// What outlives the event loop: shared by the App handle, Window handles and the calls on the
// request threads. The GTK side (`gtk`) may only be reached on the main thread, and only while the
// loop runs.
struct Core {
  AppConfig config;
  PackageInfo package;
  std::shared_ptr<const CommandAuthority> authority;
  std::vector<std::unique_ptr<Plugin>> plugins;
  command::CommandHandler handler;
  std::function<void(std::string_view command)> first_call;  // main thread only; emptied once run
  std::shared_ptr<const command::ManagedObjects> managed;
  EventRegistry events;
  MainThread main;
  GtkShell* gtk = nullptr;  // main thread only, null once the loop has ended

  std::mutex exit_mutex;
  std::optional<int> exit_code;
};

// Runs work against the live GTK side on the main thread, waiting for it.
template <class Work>
Result<void> on_gtk(Core& core, Work work) {
  Result<void> outcome = fail("the application has ended");
  auto ran = core.main.run_and_wait([&] {
    if (core.gtk != nullptr) outcome = work(*core.gtk);
  });
  if (!ran) return ran;
  return outcome;
}

class ShellApp;

class ShellWindow : public Window {
 public:
  ShellWindow(std::shared_ptr<Core> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Result<void> set_icon(const Picture& icon) override;
  Result<void> set_resizable(bool resizable) override;
  Result<void> set_maximizable(bool maximizable) override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<WindowState> state() override;

 private:
  std::shared_ptr<Core> core_;
  std::string label_;
};

class ShellApp : public App {
 public:
  explicit ShellApp(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  const AppConfig& config() const override { return core_->config; }
  const PackageInfo& package() const override { return core_->package; }
  std::shared_ptr<const command::ManagedObjects> managed() const override { return core_->managed; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<void> emit(std::string_view event, std::string_view payload_json) override {
    return emit_to({}, event, payload_json);
  }
  Result<void> emit_to(std::string_view target, std::string_view event,
                       std::string_view payload_json) override;
  void exit(int code) override;
  void run_on_main(std::function<void()> work) override { core_->main.post(std::move(work)); }
  Result<void> run_on_main_and_wait(std::function<void()> work) override {
    return core_->main.run_and_wait(std::move(work));
  }

 private:
  std::shared_ptr<Core> core_;
};

// One window and its web view.
struct ShellWindowEntry {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximizable = true;
  bool minimizable = true;
  bool obscured = false;  // wholly covered by other windows, as the window system last said
};

// An answer owed to a page: the bridge message's reply, answered once on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { release(); }

  // Main thread only.
  void send(const std::string& envelope) {
    if (reply_ == nullptr) return;
    GPtr<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    release();
  }

 private:
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkShell {
 public:
  GtkShell(std::shared_ptr<Core> core, std::shared_ptr<ShellApp> app, CallPool& calls,
           std::shared_ptr<const AssetProvider> assets, std::string bridge_source,
           std::optional<Picture> default_icon)
      : core_(std::move(core)),
        app_(std::move(app)),
        calls_(calls),
        assets_(std::move(assets)),
        bridge_source_(std::move(bridge_source)),
        default_icon_(default_icon) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() {
    close_all();
    context_.reset();
    hand_web_data_over();
  }

  Result<void> start(SetupHook setup);
  void quit() { gtk_main_quit(); }

  ShellWindowEntry* find(std::string_view label) {
    for (auto& entry : windows_) {
      if (entry->label == label) return entry.get();
    }
    return nullptr;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> list;
    for (const auto& entry : windows_) list.push_back(entry->label);
    return list;
  }

  void deliver_event(const std::string& target, const std::string& event,
                     const std::string& payload);

  // Maximise and minimise switches live in the window manager's hints, which need the window's
  // own X window: applied on realize and again on every change.
  static void apply_functions(ShellWindowEntry& entry);

 private:
  Result<void> create_web_context();
  void hand_web_data_over();
  Result<void> create_window(const WindowConfig& config);
  void close_all();
  void window_destroyed(ShellWindowEntry* entry);
  void take_call(ShellWindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean decide_policy(ShellWindowEntry& entry, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type);
  void open_outside(ShellWindowEntry& entry, const std::string& url);
  void serve(WebKitURISchemeRequest* request);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* entry = static_cast<ShellWindowEntry*>(data);
    entry->shell->take_call(*entry, value, reply);
    return TRUE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* entry = static_cast<ShellWindowEntry*>(data);
    return entry->shell->decide_policy(*entry, decision, type);
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<ShellWindowEntry*>(data);
    // The page that held the subscriptions is gone.
    if (event == WEBKIT_LOAD_COMMITTED) entry->shell->core_->events.forget(entry->label);
    if (event == WEBKIT_LOAD_FINISHED && entry->obscured) tell_obscured(*entry);
  }
  // WebKit stops drawing a window that is unmapped (minimised) by itself, but not one that other
  // windows cover whole: the page hears of that through an attribute on its root element,
  // data-window-obscured, so that its style sheet can hold its animations still meanwhile. Only
  // the window system's word counts, which a compositing one never gives.
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
    auto* entry = static_cast<ShellWindowEntry*>(data);
    const bool obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    if (obscured != entry->obscured) {
      entry->obscured = obscured;
      tell_obscured(*entry);
    }
    return FALSE;
  }
  static void tell_obscured(ShellWindowEntry& entry) {
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (uri == nullptr || !is_app_origin(uri)) return;
    const std::string script =
        std::string("document.documentElement.toggleAttribute(\"data-window-obscured\", ") +
        (entry.obscured ? "true" : "false") + ");";
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  static void on_realize(GtkWidget*, gpointer data) {
    apply_functions(*static_cast<ShellWindowEntry*>(data));
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<ShellWindowEntry*>(data);
    entry->shell->window_destroyed(entry);
  }
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->serve(request);
  }

  void start_call(CallMessage message, const ShellWindowEntry& entry, std::string page,
                  const command::Responder& responder);

  std::shared_ptr<Core> core_;
  std::shared_ptr<ShellApp> app_;
  CallPool& calls_;  // outlives the shell
  std::shared_ptr<const AssetProvider> assets_;
  std::string bridge_source_;
  std::optional<Picture> default_icon_;
  GPtr<WebKitWebContext> context_;
  std::optional<WebDataFolders> web_data_;  // where the engine keeps the pages' data on disk
  std::vector<std::unique_ptr<ShellWindowEntry>> windows_;
  bool closing_ = false;
};

// ---- the application handle ----

std::shared_ptr<Window> ShellApp::window(std::string_view label) {
  bool exists = false;
  auto found = on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    exists = gtk.find(label) != nullptr;
    return {};
  });
  if (!found || !exists) return nullptr;
  return std::make_shared<ShellWindow>(core_, std::string(label));
}

std::vector<std::string> ShellApp::window_labels() {
  std::vector<std::string> labels;
  auto listed = on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    labels = gtk.labels();
    return {};
  });
  return labels;
}

Result<void> ShellApp::emit_to(std::string_view target, std::string_view event,
                               std::string_view payload_json) {
  if (!is_valid_event_name(event)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
  }
  if (!json::accept(payload_json)) return fail("the event payload is not JSON");
  core_->main.post([core = core_, target = std::string(target), event = std::string(event),
                    payload = std::string(payload_json)] {
    if (core->gtk != nullptr) core->gtk->deliver_event(target, event, payload);
  });
  return {};
}

void ShellApp::exit(int code) {
  {
    std::lock_guard lock(core_->exit_mutex);
    if (core_->exit_code) return;
    core_->exit_code = code;
  }
  core_->main.post([core = core_] {
    if (core->gtk != nullptr) core->gtk->quit();
  });
}

// ---- windows ----

Result<void> ShellWindow::set_icon(const Picture& icon) {
  auto pixbuf = pixbuf_from(icon);
  if (!pixbuf) return fail(std::move(pixbuf).error());
  return on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    gtk_window_set_icon(entry->window, pixbuf->get());
    return {};
  });
}

Result<void> ShellWindow::set_resizable(bool resizable) {
  return on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    gtk_window_set_resizable(entry->window, resizable ? TRUE : FALSE);
    GtkShell::apply_functions(*entry);
    return {};
  });
}

Result<void> ShellWindow::set_maximizable(bool maximizable) {
  return on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    entry->maximizable = maximizable;
    GtkShell::apply_functions(*entry);
    return {};
  });
}

Result<void> ShellWindow::show() {
  return on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    gtk_widget_show_all(GTK_WIDGET(entry->window));
    gtk_window_deiconify(entry->window);
    return {};
  });
}

Result<void> ShellWindow::set_focus() {
  return on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    gtk_window_present_with_time(entry->window, gtk_get_current_event_time());
    return {};
  });
}

Result<WindowState> ShellWindow::state() {
  WindowState state;
  auto read = on_gtk(*core_, [&](GtkShell& gtk) -> Result<void> {
    ShellWindowEntry* entry = gtk.find(label_);
    if (entry == nullptr) return fail(window_closed_text(label_));
    GtkWindow* window = entry->window;
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    state.label = entry->label;
    state.webview_label = entry->label;
    const char* title = gtk_window_get_title(window);
    state.title = title != nullptr ? title : "";
    state.scale_factor = scale;
    state.visible = gtk_widget_get_visible(widget) != FALSE;
    state.focused = gtk_window_is_active(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    state.maximizable = entry->maximizable && state.resizable;
    state.minimizable = entry->minimizable;
    state.closable = gtk_window_get_deletable(window) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.enabled = gtk_widget_is_sensitive(widget) != FALSE;
    state.maximized = gtk_window_is_maximized(window) != FALSE;

    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.inner_x = state.outer_x = x * scale;
    state.inner_y = state.outer_y = y * scale;
    state.inner_width = state.outer_width = width * scale;
    state.inner_height = state.outer_height = height * scale;
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk != nullptr) {
      const GdkWindowState flags = gdk_window_get_state(gdk);
      state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
      state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      int origin_x = 0, origin_y = 0;
      gdk_window_get_origin(gdk, &origin_x, &origin_y);
      state.outer_x = frame.x * scale;
      state.outer_y = frame.y * scale;
      state.outer_width = frame.width * scale;
      state.outer_height = frame.height * scale;
      state.inner_x = origin_x * scale;
      state.inner_y = origin_y * scale;
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(entry->view), &allocation);
    state.webview_x = allocation.x * scale;
    state.webview_y = allocation.y * scale;
    state.webview_width = allocation.width * scale;
    state.webview_height = allocation.height * scale;
    return {};
  });
  if (!read) return fail(std::move(read).error());
  return state;
}

// ---- the GTK side ----

void GtkShell::apply_functions(ShellWindowEntry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (gdk == nullptr) return;
  // GDK_FUNC_ALL with other bits means "all but these".
  int removed = 0;
  if (!entry.maximizable || gtk_window_get_resizable(entry.window) == FALSE) {
    removed |= GDK_FUNC_MAXIMIZE;
  }
  if (gtk_window_get_resizable(entry.window) == FALSE) removed |= GDK_FUNC_RESIZE;
  if (!entry.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (gtk_window_get_deletable(entry.window) == FALSE) removed |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
  if (gtk_window_get_decorated(entry.window) != FALSE) {
    int decorations = 0;
    if ((removed & GDK_FUNC_MAXIMIZE) != 0) decorations |= GDK_DECOR_MAXIMIZE;
    if ((removed & GDK_FUNC_MINIMIZE) != 0) decorations |= GDK_DECOR_MINIMIZE;
    if ((removed & GDK_FUNC_RESIZE) != 0) decorations |= GDK_DECOR_RESIZEH;
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_ALL | decorations));
  }
}

Result<void> GtkShell::create_web_context() {
  // The pages' stored data (the page keeps its language there) lives in the user's data folder;
  // where a folder for it can't be had safely, nothing is kept at all rather than written through
  // another user's link.
  GPtr<WebKitWebsiteDataManager> manager;
  // The homes as the program's own steps take them (platform::user_homes), not as the libraries
  // were sent to them: a refused home stays refused here.
  const platform::UserHomes homes = platform::user_homes();
  Result<WebDataFolders> folders = fail("cannot find the data and the cache home");
  if (homes.data && homes.cache) {
    folders = web_data_folders(*homes.data, *homes.cache, core_->config.identifier);
  }
  if (folders) {
    const std::string data = folders->data.full().string();
    const std::string cache = folders->cache.full().string();
    manager.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr));
    web_data_ = std::move(*folders);
  } else {
    std::fprintf(stderr, "the web view keeps nothing on disk: %s\n",
                 text::loggable(folders.error()).c_str());
    manager.reset(webkit_website_data_manager_new_ephemeral());
  }
  if (!manager) return fail("cannot create the web view's data store");
  context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context_) return fail("cannot create the web view context");
  // The web process runs confined by bubblewrap (a dependency of WebKitGTK itself). Where the
  // system can't confine it, WebKit's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return {};
}

void GtkShell::hand_web_data_over() {
  if (!web_data_) return;
  if (auto handed = hand_web_data_folders_over(*web_data_); !handed) {
    std::fprintf(stderr, "the web view's data stays root's: %s\n",
                 text::loggable(handed.error()).c_str());
  }
}

Result<void> GtkShell::create_window(const WindowConfig& config) {
  if (find(config.label) != nullptr) {
    return fail("two windows are labelled `" + config.label + "`");
  }
  auto entry = std::make_unique<ShellWindowEntry>();
  entry->shell = this;
  entry->label = config.label;
  entry->maximizable = config.maximizable;
  entry->minimizable = config.minimizable;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr) return fail("cannot create the window `" + config.label + "`");
  entry->window = GTK_WINDOW(widget);
  GtkWindow* window = entry->window;
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(-1);
    geometry.min_height = config.min_height.value_or(-1);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
  if (default_icon_) {
    if (auto icon = pixbuf_from(*default_icon_)) gtk_window_set_icon(window, icon->get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed_pages = std::string(kAppOrigin) + "*";
  const char* allow_list[] = {allowed_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string channel(kBridgeChannel);
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_message), entry.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, channel.c_str(), nullptr)) {
    g_object_unref(content);
    gtk_widget_destroy(widget);
    return fail("cannot open the page bridge's channel");
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it now
  entry->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), entry.get());
  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(on_visibility), entry.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), entry.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  std::string page = config.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + page).c_str());

  if (config.visible) {
    gtk_widget_show_all(widget);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
  windows_.push_back(std::move(entry));
  return {};
}

void GtkShell::window_destroyed(ShellWindowEntry* entry) {
  // Nothing of the dying window may call back into an entry that is about to be freed.
  g_signal_handlers_disconnect_by_data(entry->window, entry);
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry->view),
                                       entry);
  core_->events.forget(entry->label);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == entry) {
      windows_.erase(it);
      break;
    }
  }
  // The application ends with its last window.
  if (windows_.empty() && !closing_) app_->exit(0);
}

void GtkShell::close_all() {
  closing_ = true;
  while (!windows_.empty()) {
    GtkWidget* widget = GTK_WIDGET(windows_.back()->window);
    gtk_widget_destroy(widget);  // its destroy handler removes the entry
  }
}

void GtkShell::take_call(ShellWindowEntry& entry, JSCValue* value,
                         WebKitScriptMessageReply* reply) {
  // Only the application's own pages get an answer; WebKit answers anything else with undefined.
  const char* uri = webkit_web_view_get_uri(entry.view);
  if (uri == nullptr || !is_app_origin(uri)) return;

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  std::weak_ptr<Core> weak_core = core_;
  command::Responder responder([pending, weak_core](const command::Answer& answer) {
    auto core = weak_core.lock();
    if (!core) return;
    core->main.post([pending, envelope = answer_envelope(answer)] { pending->send(envelope); });
  });

  if (!jsc_value_is_string(value)) {
    responder.reject("bridge message is not a text");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = parse_call_message(text != nullptr ? text : "");
  g_free(text);
  if (!message) {
    responder.reject(message.error());
    return;
  }
  if (core_->first_call) std::exchange(core_->first_call, {})(message->command);

  start_call(std::move(message).value(), entry, uri, responder);
}

gboolean GtkShell::decide_policy(ShellWindowEntry& entry, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = target != nullptr ? target : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_origin(url) || is_blank_document(url))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The window never leaves the application's pages and opens no second window. What the user
  // asked to open (a link, a new window) goes out through the opener, if it may.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_address(url)) {
    open_outside(entry, url);
  }
  return TRUE;
}

void GtkShell::open_outside(ShellWindowEntry& entry, const std::string& url) {
  const char* current = webkit_web_view_get_uri(entry.view);
  if (current == nullptr || !is_app_origin(current)) return;
  // The same road as the page's own opener:open_url call, permission check included.
  command::Responder responder([url](const command::Answer& answer) {
    if (!answer.resolved) {
      std::fprintf(stderr, "not opening %s: %s\n", text::loggable(url).c_str(),
                   text::loggable(answer.json).c_str());
    }
  });
  start_call(CallMessage{"opener:open_url", json{{"url", url}}}, entry, current, responder);
}

void GtkShell::start_call(CallMessage message, const ShellWindowEntry& entry, std::string page,
                          const command::Responder& responder) {
  // The queued work holds a copy of the responder and this one keeps the call's answer owed, so a
  // call the pool refuses is rejected with the pool's reason rather than as dropped.
  auto queued = calls_.submit([core = core_, app = app_, message = std::move(message),
                               label = entry.label, page = std::move(page), responder]() mutable {
    const CallOrigin origin{label, label, true, page};
    route_call(CallRoute{*app, core->events, *core->authority, core->plugins, core->handler,
                         core->managed},
               std::move(message), origin, responder);
  });
  if (!queued) responder.reject(queued.error());
}

void GtkShell::deliver_event(const std::string& target, const std::string& event,
                             const std::string& payload) {
  for (const auto& listening : core_->events.targets(event, target)) {
    ShellWindowEntry* entry = find(listening.webview);
    if (entry == nullptr) continue;
    const char* uri = webkit_web_view_get_uri(entry->view);
    if (uri == nullptr || !is_app_origin(uri)) continue;
    const std::string script = event_delivery_script(event, payload, listening.ids);
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  auto not_found = [request](const std::string& what) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    not_found("not a page of this application");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Percent escapes are undone; an escaped "/" or NUL would let one name pose as another.
  char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "/", "/");
  if (path == nullptr) {
    not_found("malformed path");
    return;
  }
  std::optional<ServedAsset> asset = assets_->serve(path);
  g_free(path);
  if (!asset) {
    not_found("no such page");
    return;
  }

  const auto length = static_cast<gint64>(asset->body.size());
  std::unique_ptr<GBytes, BytesDeleter> body(bytes_owning(std::move(asset->body)));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  std::optional<std::string> policy = asset->content_security_policy;
  if (!policy && asset->content_type.starts_with("text/html") &&
      !core_->config.content_security_policy.empty()) {
    policy = core_->config.content_security_policy;
  }
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<void> GtkShell::start(SetupHook setup) {
  if (auto made = create_web_context(); !made) return made;
  for (const WindowConfig& window : core_->config.windows) {
    if (auto made = create_window(window); !made) return made;
  }
  if (!setup) return {};
  // The hook runs from the loop, once, after the windows exist.
  core_->main.post([this, setup = std::move(setup)] {
    auto done = setup(*app_);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      app_->exit(kSetupFailedExitCode);
    }
  });
  return {};
}

// A logout, `kill` or Ctrl-C ends the application as closing its last window does. The signals
// are taken in by GLib and handled from the loop, so nothing runs in a signal handler.
class EndOnSignals {
 public:
  explicit EndOnSignals(App& app) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      sources_.push_back(g_unix_signal_add(signal, on_signal, &app));
    }
  }
  EndOnSignals(const EndOnSignals&) = delete;
  EndOnSignals& operator=(const EndOnSignals&) = delete;
  ~EndOnSignals() {
    for (const guint source : sources_) g_source_remove(source);
  }

 private:
  static gboolean on_signal(gpointer app) {
    static_cast<App*>(app)->exit(0);
    return G_SOURCE_CONTINUE;
  }
  std::vector<guint> sources_;
};

// A dock or launcher finds the running window's desktop entry by the window's names: on X11 its
// WM_CLASS (instance from the program name, class from the program class), on Wayland its app id
// (the program name). Both are the application's identifier, which names the installed entry
// (<identifier>.desktop, whose StartupWMClass says the same). The program name is set before GTK
// starts, which reads it; the class after, since starting GTK sets it to the program name with a
// capital first letter. Both before the first window.
void name_the_program(const std::string& identifier) {
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
}
void name_the_program_class(const std::string& identifier) {
  if (!identifier.empty()) gdk_set_program_class(identifier.c_str());
}

}  // namespace

Result<int> run_application(Application::Parts parts, AppContext context) {
  if (!context.permissions || !context.assets) {
    return fail("the application context has no permissions or no assets");
  }
  name_the_program(context.config.identifier);
  if (gtk_init_check(nullptr, nullptr) == FALSE) return fail("cannot open the display");
  name_the_program_class(context.config.identifier);

  auto core = std::make_shared<Core>();
  core->config = std::move(context.config);
  core->package = std::move(context.package);
  core->authority = std::move(context.permissions);
  core->plugins = std::move(parts.plugins);
  core->handler = std::move(parts.handler);
  core->first_call = std::move(parts.first_call);
  auto app = std::make_shared<ShellApp>(core);

  // Plugins may add managed objects; afterwards the set is read-only.
  BridgeOptions bridge;
  parts.managed->manage(std::make_shared<AppHandle>(AppHandle{app}));
  auto trays = std::make_shared<TrayRegistry>(app);
  parts.managed->manage(trays);
  for (auto& plugin : core->plugins) {
    PluginSetup setup{core->config, core->package, *parts.managed, bridge};
    if (auto ready = plugin->setup(setup); !ready) {
      return fail("the " + std::string(plugin->module()) + " plugin failed: " + ready.error());
    }
  }
  core->managed = std::move(parts.managed);

  const std::string bridge_source = std::string(bridge_script_source()) + "(" +
                                    json{{"openLinks", bridge.open_links}}.dump() + ");";
  std::optional<Picture> default_icon;
  if (context.default_window_icon.width > 0) default_icon = context.default_window_icon;
  if (context.app_icon) default_icon = context.app_icon;

  Result<void> started;
  const EndOnSignals signals(*app);
  // Held here rather than by what the calls hold, so that the exit path joins its threads.
  CallPool calls(kCallLimits);
  {
    GtkShell gtk(core, app, calls, std::shared_ptr<const AssetProvider>(std::move(context.assets)),
                 bridge_source, default_icon);
    core->gtk = &gtk;
    started = gtk.start(std::move(parts.setup));
    if (started) gtk_main();
    // From here on nothing reaches the GTK side: waiters are released, posted work is dropped.
    core->gtk = nullptr;
    trays->close();
    core->main.stop();
  }
  // Calls still queued are dropped (their answers have no window to go to); running ones get a
  // bounded time to finish.
  (void)calls.shutdown(kCallDrainLimit);
  if (!started) return fail(started.error());
  std::lock_guard lock(core->exit_mutex);
  return core->exit_code.value_or(0);
}

}  // namespace halvane::shell
