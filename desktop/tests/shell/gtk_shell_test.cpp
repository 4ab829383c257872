// The real window under a private X server: the embedded page, the bridge round trip, events, the
// content security policy, a page of another origin that gets no answer, the window's class, and
// the start-up sweep of tray folders that killed runs left, and a data store kept off the disk
// where its folder is another user's link.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../support/planted_links.hpp"
#include "../support/scratch_home.hpp"
#include "fakes.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "xvfb.hpp"

// GTK, WebKit, GLib and fontconfig keep caches for the process's life that LeakSanitizer would
// report at exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  // Each "leak:" line names a library; a leak is reported only if none of these libraries appear
  // in its stack, so leaks from our own code still show.
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\nleak:libcairo.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libatk-bridge-2.0.so\nleak:libsoup-3.0.so\nleak:libharfbuzz.so\n";
}

namespace {

namespace fs = std::filesystem;
using halvane::Result;
using halvane::shell::App;
using halvane::shell::AppContext;
using halvane::shell::Application;
using halvane::shell::WindowConfig;
using halvane::shell::testing::FakeAssets;
using halvane::shell::testing::FakeAuthority;
using halvane::shell::testing::Xvfb;
using nlohmann::json;

// Scripts may load only from the page's own origin, so the inline script in kIndex is blocked
// while inline styles are allowed. The same text is set in the config and served with each page.
constexpr const char* kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'";

// The page: its one script makes the calls and reports what it saw; the inline script must not run.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Halvane</title>
<link rel="stylesheet" href="style.css">
<script src="app.js"></script>
<script>window.inlineRan = true; window.shell.invoke("report", {"inline": true});</script>
</head><body><h1>Halvane Desktop</h1><p id="state">waiting</p></body></html>)";

constexpr const char* kStyle =
    "body{background:#10131a;color:#e8ecf4;font-family:sans-serif;margin:40px}"
    "h1{color:#00ff88}";

// Calls run in a fixed order, and "echo" comes first, which the first-call check relies on. Two
// "ping" listeners are added and the second is removed again, so only the first records anything.
// finish runs after the second ping, then tries to navigate to a data: page and reports whether
// the halvane: page stayed.
constexpr const char* kScript = R"(
window.addEventListener("DOMContentLoaded", async () => {
  const seen = {};
  const rejection = async (promise) => { try { await promise; return null; } catch (e) { return e; } };
  seen.echo = await window.shell.invoke("echo", { text: "h\u00e9llo \"quoted\"" });
  seen.bytes = await window.shell.invoke("bytes", new Uint8Array([0, 1, 255]));
  seen.missing = await rejection(window.shell.invoke("no_such_command"));
  seen.refused = await rejection(window.shell.invoke("window:set_title", { title: "x" }));
  seen.unsupported = await rejection(window.shell.invoke("menu:new", {}));
  seen.version = await window.shell.invoke("app:version");
  seen.title = await window.shell.invoke("window:title");
  seen.inlineRan = window.inlineRan === true;
  seen.events = [];
  const id = await window.shell.listen("ping", (payload, info) => {
    seen.events.push({ payload, event: info.event, sameId: info.id === id });
    if (seen.events.length === 2) finish();
  });
  const other = await window.shell.listen("ping", () => seen.events.push("second"));
  await window.shell.unlisten("ping", other);
  await window.shell.invoke("start_pings", {});
  async function finish() {
    document.getElementById("state").textContent = "round trip done";
    location.href = "data:text/html,<p>away</p>";
    await new Promise((resolve) => setTimeout(resolve, 300));
    seen.stayed = location.protocol === "halvane:";
    await window.shell.invoke("report", seen);
  }
});
)";

// A page of no origin of ours, loaded into the same web view once the round trip is done.
constexpr const char* kForeignPage = R"(<!doctype html><html><body><script>
const channel = window.webkit.messageHandlers.halvane;
const bridge = typeof window.shell;
channel.postMessage(JSON.stringify({ command: "report", args: { foreign: true } })).then(
  (reply) => { document.title = "foreign:" + bridge + ":" + String(reply); },
  (error) => { document.title = "foreign:" + bridge + ":error:" + String(error); });
</script></body></html>)";

// Written by the command handler on the call thread and read by the main-loop poll and the test
// body, so each access takes the mutex.
struct Observed {
  std::mutex mutex;
  std::optional<json> report;
  bool inline_report = false;
  bool foreign_report = false;
  std::string foreign_title;
  std::optional<halvane::shell::WindowState> window;
  std::vector<std::string> first_calls;  // what the first-call observer was told
};

// "menu:new" is granted so its refusal tests the unsupported path rather than the permission
// check. "window:set_title" is left out to draw the permission refusal. The opener prefixes let
// only https: and mailto: addresses out.
AppContext make_context(const char* script = kScript,
                        std::set<std::string, std::less<>> granted = {"app:version", "event:listen",
                                                                      "event:unlisten",
                                                                      "window:title", "menu:new"}) {
  AppContext context;
  context.config.product_name = "Halvane";
  context.config.version = "1.0.0";
  context.config.identifier = "com.halvane.desktop.test";
  WindowConfig window;
  window.title = "Halvane Desktop";
  window.width = 480;
  window.height = 680;
  window.min_width = 380;
  window.min_height = 500;
  window.centered = true;
  window.resizable = false;
  context.config.windows.push_back(window);
  // The policy is set on the config as well as on each served page.
  context.config.content_security_policy = kPolicy;
  context.package.name = "Halvane";
  context.permissions = std::make_unique<FakeAuthority>(
      std::move(granted), std::vector<std::string>{"https://", "mailto:"});
  context.assets = std::make_unique<FakeAssets>(
      std::map<std::string, FakeAssets::File, std::less<>>{{"/index.html", {"text/html", kIndex}},
                                                           {"/app.js", {"text/javascript", script}},
                                                           {"/style.css", {"text/css", kStyle}}},
      kPolicy);
  return context;
}

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One X server and one home for the process: GTK keeps its display connection until the
    // process ends.
    static halvane::testing::ScratchHome home;
    // Function-local statics: built on the first SetUp, shared by every later test and destroyed
    // only at process exit.
    static Xvfb xvfb;
    // A watchdog of last resort: a hung web process must not hang the test run.
    ::alarm(270);
  }
  // Cancels the pending alarm so it cannot fire in the next test.
  void TearDown() override { ::alarm(0); }
};

// How long a run may take before it counts as hung: a loaded machine can take tens of seconds to
// start the web process, and a shorter limit would fail a run that is right.
constexpr unsigned kRunLimit = 240;

// Ends the run with a failure code if the page never gets there.
void arm_watchdog(App& app, unsigned seconds) {
  // Scheduled on GLib's default main context, so it fires only while the run's main loop is
  // turning. Returning G_SOURCE_REMOVE makes it fire at most once.
  g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        static_cast<App*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &app);
}

WebKitWebView* first_web_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  // Stops at the first top-level whose single child is a web view. The list holds no references of
  // its own, so freeing it leaves the widgets alone.
  for (GList* item = windows; item != nullptr && view == nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

TEST_F(ShellWindowTest, PageTalksToTheProgramOnlyFromItsOwnOrigin) {
  Observed observed;
  // Handed to the main-loop poll as one pointer; app is filled in by setup, before the loop can
  // run the poll.
  struct Poll {
    Observed* observed;
    App* app;
  } poll{&observed, nullptr};
  // When this variable names a file, a picture of the whole screen is saved there just before the
  // foreign page loads.
  const char* screenshot = std::getenv("HALVANE_SHELL_SCREENSHOT");

  auto handler = [&](halvane::command::CommandCall& call) {
    // Null when the page sent raw bytes; only the "bytes" branch reads the Bytes alternative.
    const auto* args = std::get_if<json>(&call.arguments);
    if (call.name == "echo") {
      call.responder.resolve(args->dump());
    } else if (call.name == "bytes") {
      const auto& bytes = std::get<halvane::command::Bytes>(call.arguments);
      // The bytes [0, 1, 255] go back to the page as the JSON array [0, 1, 255].
      call.responder.resolve(json(bytes).dump());
    } else if (call.name == "start_pings") {
      // From the call thread, as the program's tasks do.
      auto app = call.managed->get<halvane::shell::AppHandle>()->lock();
      // The payload carries "</script>" and both quote marks so the page must receive it
      // unmangled, as the pings check below confirms.
      EXPECT_TRUE(app->emit("ping", R"({"n":1,"text":"</script>\"'"})"));
      EXPECT_TRUE(app->emit("other", "2"));
      EXPECT_TRUE(app->emit("ping", "[2]"));
      // A name with a space and "!" and a payload that is not JSON must both be refused, and
      // neither reaches the listener.
      EXPECT_FALSE(app->emit("bad name!", "1"));
      EXPECT_FALSE(app->emit("ping", "{not json"));
      call.responder.resolve("null");
    } else if (call.name == "report") {
      std::lock_guard lock(observed.mutex);
      if (args->contains("inline")) {
        observed.inline_report = true;
      } else if (args->contains("foreign")) {
        observed.foreign_report = true;
      } else {
        observed.report = *args;
        auto app = call.managed->get<halvane::shell::AppHandle>()->lock();
        // Web view calls are posted to the main thread. The foreign page replaces the reported one
        // in the same view, and its title then tells what it could reach.
        app->run_on_main([screenshot] {
          if (screenshot != nullptr) {
            std::system(("import -window root " + std::string(screenshot)).c_str());
          }
          webkit_web_view_load_html(first_web_view(), kForeignPage, nullptr);
          g_timeout_add(
              100,
              [](gpointer) -> gboolean {
                const char* title = webkit_web_view_get_title(first_web_view());
                return title != nullptr && std::string(title).starts_with("foreign:")
                           ? G_SOURCE_REMOVE
                           : G_SOURCE_CONTINUE;
              },
              nullptr);
        });
      }
      call.responder.resolve("null");
    } else {
      // Unknown names are left unhandled; the page sees this as the "not found" rejection checked
      // below.
      return false;
    }
    return true;
  };

  auto setup = [&](App& app) -> Result<void> {
    // Set here because the poll's callback uses it to end the run.
    poll.app = &app;
    arm_watchdog(app, kRunLimit);
    auto window = app.window("main");
    if (!window) return halvane::fail("no main window");
    EXPECT_TRUE(window->set_maximizable(false));
    EXPECT_TRUE(window->set_resizable(false));
    static const std::uint8_t pixels[2 * 2 * 4] = {255, 0, 0,   255, 0, 255, 0, 255,
                                                   0,   0, 255, 255, 0, 0,   0, 0};
    // The icon is 2x2 with 4 bytes per pixel, 16 bytes in all. The 3x2 picture below would need 24
    // bytes from the same 16-byte buffer, so it must be refused.
    EXPECT_TRUE(window->set_icon(halvane::shell::Picture{2, 2, pixels}));
    auto mismatched = window->set_icon(halvane::shell::Picture{3, 2, pixels});
    EXPECT_FALSE(mismatched);
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->set_focus());
    EXPECT_EQ(app.window("nonexistent"), nullptr);
    // Poll until the foreign page has reported, then end the run.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* seen = static_cast<Poll*>(data);
          WebKitWebView* view = first_web_view();
          const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
          // The foreign page sets a title starting "foreign:" only once its postMessage promise
          // settles, so polling the title waits exactly for that.
          if (title == nullptr || !std::string(title).starts_with("foreign:")) {
            return G_SOURCE_CONTINUE;
          }
          {
            std::lock_guard lock(seen->observed->mutex);
            seen->observed->foreign_title = title;
          }
          // A moment for a stray answer to arrive, if the shell wrongly sent one.
          g_timeout_add(
              300,
              [](gpointer app) -> gboolean {
                auto* state = static_cast<App*>(app);
                state->exit(0);
                return G_SOURCE_REMOVE;
              },
              seen->app);
          return G_SOURCE_REMOVE;
        },
        &poll);
    // Read in setup after the window calls above, so the checks at the end see the size and flags
    // those calls left.
    auto state = window->state();
    EXPECT_TRUE(state);
    if (state) observed.window = *state;
    return {};
  };

  auto first_call = [&](std::string_view command) {
    std::lock_guard lock(observed.mutex);
    observed.first_calls.emplace_back(command);
  };
  // run blocks until exit is called or the watchdog fires, then gives the exit code.
  Result<int> code = Application()
                         .command_handler(handler)
                         .setup(setup)
                         .on_first_call(first_call)
                         .run(make_context());
  ASSERT_TRUE(code) << code.error();
  // 99 is the code arm_watchdog exits with.
  EXPECT_EQ(*code, 0) << "the watchdog ended the run";

  std::lock_guard lock(observed.mutex);
  // The observer must hear only the first command, even though the page makes many.
  EXPECT_EQ(observed.first_calls, std::vector<std::string>{"echo"});
  ASSERT_TRUE(observed.report) << "the page never reported";
  const json& seen = *observed.report;
  EXPECT_EQ(seen["echo"], json({{"text", "h\u00e9llo \"quoted\""}}));
  EXPECT_EQ(seen["bytes"], json({0, 1, 255}));
  // Three distinct rejections: an unknown command, one the authority refuses, and one granted but
  // not offered by this shell.
  EXPECT_EQ(seen["missing"], "Command no_such_command not found");
  EXPECT_EQ(seen["refused"], "Command window:set_title not allowed by ACL");
  EXPECT_EQ(seen["unsupported"], "Command menu:new is not supported by this shell");
  EXPECT_EQ(seen["version"], "1.0.0");
  EXPECT_EQ(seen["title"], "Halvane Desktop");
  EXPECT_EQ(seen["inlineRan"], false);
  EXPECT_FALSE(observed.inline_report) << "an inline script ran despite the policy";
  // Only the two valid "ping" emits arrive, in order, with the listener's id; the "other" event,
  // the refused emits and the removed listener leave no trace.
  const json pings = json::array(
      {json{{"payload", {{"n", 1}, {"text", "</script>\"'"}}}, {"event", "ping"}, {"sameId", true}},
       json{{"payload", {2}}, {"event", "ping"}, {"sameId", true}}});
  EXPECT_EQ(seen["events"], pings);
  EXPECT_EQ(seen["stayed"], true) << "the window navigated to a data: page";

  // window.shell is undefined on the foreign page, and its postMessage settles with undefined, so
  // the page got no bridge and no answer.
  EXPECT_EQ(observed.foreign_title, "foreign:undefined:undefined");
  EXPECT_FALSE(observed.foreign_report) << "a foreign page reached the command handler";

  ASSERT_TRUE(observed.window);
  EXPECT_EQ(observed.window->title, "Halvane Desktop");
  EXPECT_EQ(observed.window->inner_width, 480);
  EXPECT_EQ(observed.window->inner_height, 680);
  EXPECT_FALSE(observed.window->resizable);
  EXPECT_FALSE(observed.window->maximizable);
  EXPECT_TRUE(observed.window->minimizable);
}

// Clicks on the page's links, each described by its attributes and the click's buttons and keys.
constexpr const char* kLinkScript = R"(
window.addEventListener("DOMContentLoaded", async () => {
  const clicks = [
    { href: "https://blank.example/", target: "_blank" },
    { href: "mailto:someone@example.org", ctrlKey: true },
    { href: "https://shift.example/", shiftKey: true },
    { href: "https://same-context.example/" },
    { href: "https://handled.example/", target: "_blank", handled: true },
    { href: "https://alt.example/", target: "_blank", altKey: true },
    { href: "https://meta.example/", target: "_blank", metaKey: true },
    { href: "https://middle.example/", target: "_blank", button: 1 },
    { href: "http://out-of-scope.example/", target: "_blank" },
    { href: "file:///etc/passwd", target: "_blank" },
  ];
  for (const click of clicks) {
    const link = document.createElement("a");
    link.href = click.href;
    if (click.target) link.target = click.target;
    link.innerHTML = "<span>link</span>";
    if (click.handled) link.addEventListener("click", (event) => event.preventDefault());
    document.body.appendChild(link);
    link.firstChild.dispatchEvent(new MouseEvent("click", {
      bubbles: true, cancelable: true, button: click.button || 0, ctrlKey: !!click.ctrlKey,
      shiftKey: !!click.shiftKey, altKey: !!click.altKey, metaKey: !!click.metaKey }));
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await window.shell.invoke("report", { stayed: location.protocol === "halvane:" });
});
)";

// Of the ten clicks, only those that ask for a new context with a plain left button or Ctrl/Shift,
// and whose address passes the opener prefixes, may be launched. Clicks in the same context,
// cancelled by the page, made with Alt, Meta or the middle button, or to http: or file: addresses
// stay put.
TEST_F(ShellWindowTest, LinkClicksForANewContextLeaveThroughTheOpener) {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::optional<json> report;
  // Records each address instead of launching anything, so the test can check which ones left.
  auto launcher = [&](const std::string& url) -> Result<void> {
    std::lock_guard lock(mutex);
    launched.push_back(url);
    return {};
  };
  auto handler = [&](halvane::command::CommandCall& call) {
    if (call.name != "report") return false;
    std::lock_guard lock(mutex);
    report = std::get<json>(call.arguments);
    call.responder.resolve("null");
    // Ends the run as soon as the report is in; the page waits one second first so any launches
    // have happened.
    call.managed->get<halvane::shell::AppHandle>()->lock()->exit(0);
    return true;
  };
  Result<int> code = Application()
                         .plugin(halvane::shell::make_opener_plugin(true, launcher))
                         .command_handler(handler)
                         .setup([](App& app) -> Result<void> {
                           arm_watchdog(app, kRunLimit);
                           return {};
                         })
                         .run(make_context(kLinkScript, {"opener:open_url"}));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << "the watchdog ended the run";
  std::lock_guard lock(mutex);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["stayed"], true);
  // Sorted because the launches are compared as a set, not in click order.
  std::sort(launched.begin(), launched.end());
  EXPECT_EQ(launched, (std::vector<std::string>{"https://blank.example/", "https://shift.example/",
                                                "mailto:someone@example.org"}));
}

// What the X server itself says of the class of the window titled `title`, as a dock reads it.
std::string wm_class_of(const std::string& title) {
  // Standard error is merged in, so a failed lookup comes back as text and appears in the mismatch
  // message.
  const std::string command = "xprop -name '" + title + "' WM_CLASS 2>&1";
  FILE* xprop = ::popen(command.c_str(), "r");
  if (xprop == nullptr) return "popen failed";
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, xprop) != nullptr) said += buffer;
  ::pclose(xprop);
  return said;
}

TEST_F(ShellWindowTest, TheWindowIsNamedAfterTheApplicationIdentifier) {
  std::string wm_class;
  std::string program_name;
  Result<int> code = Application()
                         .setup([&](App& app) -> Result<void> {
                           arm_watchdog(app, kRunLimit);
                           // Read during setup, while the window still exists on the X server.
                           wm_class = wm_class_of("Halvane Desktop");
                           program_name = g_get_prgname() != nullptr ? g_get_prgname() : "";
                           app.exit(0);
                           return {};
                         })
                         .run(make_context());
  ASSERT_TRUE(code) << code.error();
  // Instance and class alike; the desktop entry's StartupWMClass and file name say the same.
  EXPECT_EQ(wm_class,
            "WM_CLASS(STRING) = \"com.halvane.desktop.test\", \"com.halvane.desktop.test\"\n");
  // On Wayland the app id is the program name.
  EXPECT_EQ(program_name, "com.halvane.desktop.test");
}

// A run that was killed left its tray pictures' folder; the next start removes it, and only it.
TEST_F(ShellWindowTest, AtStartTheFolderOfAKilledRunsTrayPicturesGoes) {
  // The child exits at once and is reaped, so its pid belongs to no running process by the time
  // the shell starts.
  const pid_t killed = ::fork();
  if (killed == 0) ::_exit(0);
  ::waitpid(killed, nullptr, 0);
  const fs::path temporary = g_get_tmp_dir();
  const fs::path left = temporary / ("halvane-tray-" + std::to_string(killed) + "-kIlLd0");
  // Named after the test process's parent, a pid that is still running, so the sweep must leave
  // this folder.
  const fs::path live = temporary / ("halvane-tray-" + std::to_string(::getppid()) + "-LiVe00");
  fs::create_directories(left);
  fs::create_directories(live);
  // A file inside means the sweep must remove the folder together with its contents.
  std::ofstream(left / "halvane-main-1.png") << "png";

  Result<int> code = Application()
                         .setup([](App& app) -> Result<void> {
                           app.exit(0);
                           return {};
                         })
                         .run(make_context());
  ASSERT_TRUE(code) << code.error();
  // symlink_status so that a link left at that path would also count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_TRUE(fs::is_directory(live));
  // Cleans up the live folder, which the sweep must not have touched.
  fs::remove_all(live);
}

TEST_F(ShellWindowTest, WebDataBehindAnotherUsersLinkIsKeptNowhereOnDisk) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "planting links of others needs root";
  AppContext context = make_context();
  context.config.identifier = "com.halvane.desktop.refused";
  const fs::path data_home = g_get_user_data_dir();
  const fs::path link = data_home / context.config.identifier;
  const fs::path elsewhere = data_home.parent_path() / "root-only";
  halvane::testing::make_folder_of(elsewhere, 0);
  fs::create_directories(data_home);
  // The data folder's path becomes a link owned by another user and pointing at a root-only
  // folder, which the shell must refuse to use.
  halvane::testing::plant_link_of(halvane::testing::kNobody, elsewhere, link);

  bool ephemeral = false;
  Result<int> code = Application()
                         .setup([&ephemeral](App& app) -> Result<void> {
                           WebKitWebView* view = first_web_view();
                           // The context is ephemeral when the web data is kept in memory rather
                           // than on disk.
                           ephemeral = view != nullptr && webkit_web_context_is_ephemeral(
                                                              webkit_web_view_get_context(view));
                           app.exit(0);
                           return {};
                         })
                         .run(std::move(context));
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(ephemeral);
  // Nothing may have been written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(link);
  fs::remove_all(elsewhere);
}

TEST_F(ShellWindowTest, EndsWithTheRequestedCodeOrWhenTheLastWindowCloses) {
  // 7 tests an explicit exit code; -1 selects the case where every window is destroyed instead.
  for (int requested : {7, -1}) {
    SCOPED_TRACE(requested);
    Result<int> code = Application()
                           .setup([&](App& app) -> Result<void> {
                             arm_watchdog(app, kRunLimit);
                             if (requested >= 0) {
                               app.exit(requested);
                             } else {
                               // The handle is taken before the windows go, so it is still held
                               // afterwards.
                               auto main = app.window("main");
                               GList* windows = gtk_window_list_toplevels();
                               for (GList* item = windows; item != nullptr; item = item->next) {
                                 gtk_widget_destroy(GTK_WIDGET(item->data));
                               }
                               g_list_free(windows);
                               // Once destroyed, the label no longer resolves, yet the old handle
                               // still exists and its calls must fail with the closed-window
                               // message.
                               EXPECT_EQ(app.window("main"), nullptr);
                               EXPECT_TRUE(main);
                               if (main) {
                                 auto shown = main->show();
                                 EXPECT_FALSE(shown);
                                 if (!shown) {
                                   EXPECT_EQ(shown.error(), "window `main` is closed");
                                 }
                               }
                             }
                             return {};
                           })
                           .run(make_context());
    ASSERT_TRUE(code) << code.error();
    // Closing the last window ends the run with 0.
    EXPECT_EQ(*code, requested >= 0 ? requested : 0);
  }
}

TEST_F(ShellWindowTest, FailingSetupHookIsFatal) {
  ::testing::internal::CaptureStderr();
  Result<int> code = Application()
                         .setup([](App&) -> Result<void> { return halvane::fail("no tray"); })
                         .run(make_context());
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // A failing setup still gives a result: a nonzero exit code, with the reason written to standard
  // error.
  ASSERT_TRUE(code) << code.error();
  EXPECT_NE(*code, 0);
  EXPECT_NE(errors.find("Failed to setup app: no tray\n"), std::string::npos) << errors;
}

}  // namespace
