// Start-up: each failure's message and exit code, the first log record, and a run through to the
// setup hook with the application assembled as the program has it.
#include "lib/run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.hpp"
#include "fake_programs.hpp"
#include "fakes.hpp"
#include "gui_environment.hpp"
#include "logging/logging.hpp"
#include "shell/tray.hpp"
#include "state/state.hpp"

namespace {

namespace lib = halvane_app::lib;
using halvane::Result;
using halvane::shell::App;
using halvane::shell::AppContext;
using halvane::testing::ScopedEnv;
using StartUp = halvane::testing::GuiTest;

// Builds a test context that has a main window when with_window is true and serves a single HTML
// page at /index.html.
AppContext small_context(bool with_window) {
  return halvane::shell::testing::small_test_context(
      with_window, {}, {{"/index.html", {"text/html", "<!doctype html><p>Halvane</p>"}}});
}

// The program's pieces with every outside step recorded; the status task never starts here (it
// would look for the box on the real network).
struct RecordedPieces {
  // Every failure line handed to report_failure, in order; the setup hook reports here too,
  // because it gets the same callback.
  std::vector<std::string> reported;
  // Set once create_context is called, so a test can tell whether run got past building the HTTP
  // client.
  bool context_built = false;
  int status_tasks = 0;

  // Starts from program_startup_pieces, so any piece not replaced here is the program's own. Given
  // no context factory, it builds the small context with a window. The lambdas capture this, so
  // the RecordedPieces must outlive the run.
  lib::StartupPieces pieces(std::function<Result<AppContext>()> context = {}) {
    lib::StartupPieces pieces = lib::program_startup_pieces();
    pieces.report_failure = [this](std::string_view line) { reported.emplace_back(line); };
    pieces.create_context = [this, context = std::move(context)]() -> Result<AppContext> {
      context_built = true;
      if (context) return context();
      return small_context(true);
    };
    // The setup hook has its own report_failure; copying the top-level one makes setup failures
    // land in reported as well.
    pieces.setup.report_failure = pieces.report_failure;
    // Exiting from inside the status task ends the run loop, so a start that reaches the task
    // returns 0 instead of waiting on the network.
    pieces.setup.start_status_task = [this](App& app, auto, auto) {
      ++status_tasks;
      app.exit(0);
    };
    return pieces;
  }
};

// Each failure gives exit code 101 and exactly one reported line.
TEST(StartUpFailure, EachStopsWithItsMessageAndCode101) {
  // HALVANE_LOG unset keeps the default info filter, so the first record can be checked.
  ScopedEnv filter("HALVANE_LOG", std::nullopt);
  {
    RecordedPieces recorded;
    auto pieces = recorded.pieces();
    pieces.build_http_client = []() -> Result<std::shared_ptr<halvane::net::HttpClient>> {
      return halvane::fail("no TLS context");
    };
    // The capture must exist before run for it to see the start record.
    halvane_app::logging::RecordCapture records;
    EXPECT_EQ(lib::run(std::move(pieces)), 101);
    EXPECT_EQ(recorded.reported,
              std::vector<std::string>{"Failed to build HTTP client: no TLS context"});
    EXPECT_FALSE(recorded.context_built);
    ASSERT_FALSE(records.records().empty());
    // The start record comes first, ahead of anything the failure logs.
    EXPECT_EQ(records.records().front(),
              (halvane_app::logging::Record{halvane_app::logging::Level::info, "halvane_app",
                                            "Halvane Desktop starting..."}));
  }
  {
    // The context thread's own text, whole, as the context builder words it.
    RecordedPieces recorded;
    // The builder's text is reported as it is, with no prefix, unlike the HTTP client's "Failed to
    // build HTTP client: " line.
    auto pieces = recorded.pieces([]() -> Result<AppContext> {
      return halvane::fail(
          "unable to create thread with 8MiB stack: Resource temporarily unavailable");
    });
    EXPECT_EQ(lib::run(std::move(pieces)), 101);
    EXPECT_EQ(recorded.reported,
              std::vector<std::string>{
                  "unable to create thread with 8MiB stack: Resource temporarily unavailable"});
    EXPECT_EQ(recorded.status_tasks, 0);
  }
}

// With no X11 or Wayland display named, the context is still built, but running the application
// fails.
TEST(StartUpFailure, NoDisplayStopsWithTheRunMessage) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  // A filter above info: no first record, and the start goes on all the same.
  ScopedEnv filter("HALVANE_LOG", std::string("warn"));
  halvane_app::logging::RecordCapture records;
  RecordedPieces recorded;
  // The failure comes from running, after the context was built, and still gives 101.
  EXPECT_EQ(lib::run(recorded.pieces()), 101);
  EXPECT_TRUE(recorded.context_built);
  ASSERT_EQ(recorded.reported.size(), 1u);
  EXPECT_EQ(recorded.reported[0], "error while running the application: cannot open the display");
  // No record anywhere may carry the start message, since warn is above info.
  for (const auto& record : records.records())
    EXPECT_NE(record.message, "Halvane Desktop starting...");
}

TEST_F(StartUp, TheSetupHookMakesTheTrayFinishesTheWindowAndStartsTheStatusTask) {
  // Run once with a main window and once without; the tray, client and state checks must hold
  // either way.
  for (const bool with_window : {true, false}) {
    SCOPED_TRACE(with_window ? "with the window" : "without a window");
    std::shared_ptr<halvane::net::HttpClient> built;
    std::optional<halvane::shell::TrayIconState> tray;
    std::optional<halvane::shell::WindowState> window;
    bool same_client = false, same_state = false, managed_client = false;

    RecordedPieces recorded;
    auto pieces = recorded.pieces(
        [with_window]() -> Result<AppContext> { return small_context(with_window); });
    // Keeps the client that run builds, so the hook can check it receives that same object.
    pieces.build_http_client = [&built] {
      auto client = halvane::net::HttpClient::build({});
      if (client) built = *client;
      return client;
    };
    // Replaces the recorder's status task. It reads the tray and window as they stand when the
    // task starts, which is after setup has finished them.
    pieces.setup.start_status_task = [&](App& app,
                                         const std::shared_ptr<halvane::net::HttpClient>& client,
                                         const halvane_app::state::DetectorStateHandle& state) {
      ++recorded.status_tasks;
      if (auto icon = halvane::shell::tray_icon(app, "main")) {
        if (auto read = icon->state()) tray = *read;
      }
      if (auto main = app.window("main")) {
        if (auto read = main->state()) window = *read;
      }
      // Pointer equality: the task gets the very client run built.
      same_client = client != nullptr && client == built;
      same_state = state != nullptr &&
                   state == app.managed()->get<halvane_app::state::SharedDetectorState>();
      // The managed ApiClient must point at the fixed box address and share the client built
      // above.
      auto api = app.managed()->get<halvane_app::api::ApiClient>();
      managed_client =
          api && api->base_url == "http://192.168.100.1:4430" && api->http_client == built;
      app.exit(0);
    };

    EXPECT_EQ(lib::run(std::move(pieces)), 0);
    EXPECT_TRUE(recorded.reported.empty());
    EXPECT_EQ(recorded.status_tasks, 1);
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "Halvane Desktop");
    EXPECT_EQ(tray->menu.size(), 6u);
    EXPECT_TRUE(same_client);
    EXPECT_TRUE(same_state);
    EXPECT_TRUE(managed_client);
    // The window is only checked when there is one; without it app.window("main") gives nothing.
    if (with_window) {
      ASSERT_TRUE(window);
      EXPECT_FALSE(window->resizable);
      EXPECT_FALSE(window->maximizable);
      EXPECT_TRUE(window->minimizable);
    } else {
      EXPECT_FALSE(window);
    }
  }
}

TEST_F(StartUp, AWindowIconThatDoesNotDecodeStopsTheProgram) {
  RecordedPieces recorded;
  auto pieces = recorded.pieces();
  // Three bytes against the 4096 that a 32 by 32 RGBA picture needs (32 × 32 × 4). The array is
  // static, so the pointer stays valid through run.
  static const std::uint8_t three_bytes[3] = {1, 2, 3};
  pieces.setup.window_icon_rgba = three_bytes;
  EXPECT_EQ(lib::run(std::move(pieces)), 101);
  EXPECT_EQ(recorded.reported,
            std::vector<std::string>{
                "Failed to load app icon: the picture has 3 bytes, not 4096 (32 by 32 RGBA)"});
  EXPECT_EQ(recorded.status_tasks, 0);
}

TEST_F(StartUp, ATrayThatCannotBeMadeFailsTheSetupBeforeTheStatusTask) {
  // The tray id taken already: the shell refuses the program's icon.
  RecordedPieces recorded;
  auto pieces = recorded.pieces();
  auto client = halvane::net::HttpClient::build({});
  ASSERT_TRUE(client);
  std::optional<std::string> failure;
  // The application is driven by hand rather than through lib::run, so a tray with the same id can
  // be made before setup_hook runs.
  halvane::shell::Application application;
  application.setup([&](App& app) -> Result<void> {
    // Filled in member by member: g++ 12 optimising takes the picture's bytes in a braced temporary
    // of these options for uninitialised on the path that unwinds it (-Wmaybe-uninitialized).
    halvane::shell::TrayIconOptions options;
    options.id = "main";
    options.picture = {1, 1, {0, 0, 0, 255}};
    options.tooltip = "taken";
    auto taken = halvane::shell::create_tray_icon(app, std::move(options));
    EXPECT_TRUE(taken);
    auto done =
        lib::setup_hook(app, *client, halvane_app::state::make_detector_state(), pieces.setup);
    if (!done) failure = done.error();
    // Returning the error fails the setup, which the application turns into kSetupFailedExitCode.
    return done;
  });
  auto code = application.run(small_context(true));
  // run itself succeeds; the setup failure shows only in the exit code.
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, halvane::shell::kSetupFailedExitCode);
  EXPECT_EQ(failure, "a tray icon with the id `main` exists already");
  EXPECT_EQ(recorded.status_tasks, 0);
}

}  // namespace
