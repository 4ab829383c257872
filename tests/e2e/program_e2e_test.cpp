// The finished program, end to end: started as a user starts it, under a private X server, with
// the box simulator at the box's own address 192.168.100.1:4430 — both inside a private network
// namespace, so that nothing can leave the machine. What the test looks at is what a user or the
// box would see: the box's request log, the tray as a tray host sees it over D-Bus, the window's
// contents as a screen reader reads them, the firewall rules in the namespace, its exit code.
// Pictures of the window are kept in the build folder for review.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accessible_tree.hpp"
#include "fake_programs.hpp"
#include "namespace.hpp"
#include "session_bus.hpp"
#include "tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvane::e2e::Environment;
using halvane::e2e::eventually;
using halvane::e2e::PrivateNetwork;
using halvane::e2e::Process;
using halvane::e2e::read_lines;

// The system's own nft, which the program finds by name through its PATH.
std::string system_nft() {
  for (const char* nft : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
    if (fs::exists(nft)) return nft;
  }
  throw std::runtime_error("nft is not installed (scripts/setup installs it)");
}

// The first line of the file that `accept` takes, waiting up to `limit` for it.
std::optional<std::string> wait_for_line(const fs::path& file,
                                         const std::function<bool(const std::string&)>& accept,
                                         std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  eventually(
      [&] {
        for (const std::string& line : read_lines(file)) {
          if (accept(line)) {
            found = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// The session bus and the screen reader on its accessibility bus: one for the test process, since
// AT-SPI can be set up only once in a process. The bus listens on a socket file, which the
// program reaches from inside its namespace; so does the accessibility bus, whose socket goes
// under XDG_RUNTIME_DIR.
class Session {
 public:
  static Session& get() {
    static Session session;
    return session;
  }
  const std::string& bus_address() const { return bus_.address(); }
  const halvane::e2e::ScreenReader& reader() const { return *reader_; }
  const fs::path& runtime() const { return runtime_; }

 private:
  Session() : runtime_(prepare_runtime(scratch_.path())), bus_(scratch_.path()) {
    auto reader = halvane::e2e::ScreenReader::open(bus_.address());
    if (!reader) throw std::runtime_error(reader.error());
    reader_ = std::move(*reader);
  }
  static fs::path prepare_runtime(const fs::path& root) {
    fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return runtime;
  }

  halvane::testing::ScratchDir scratch_;
  fs::path runtime_;
  halvane::testing::SessionBus bus_;
  std::unique_ptr<halvane::e2e::ScreenReader> reader_;
};

// One start of the program with everything around it: the simulator and the program in the
// namespace, an X server beside it. All of them end with the scene.
class Scene {
 public:
  Scene(const PrivateNetwork& network, bool box_set_up) : network_(network) {
    root_ = scratch_.path();
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "config" / "halvane");
    // The program runs in the namespace, so it uses the system's own nft: its rules stay there.
    fs::create_symlink(system_nft(), root_ / "bin" / "nft");

    // The X server stays outside the namespace. It picks a display number that no other server
    // uses by trying the number's abstract socket, and abstract sockets belong to a network
    // namespace: inside one it would take a number in use outside and then take over that
    // number's socket file, which other programs (and WebKit's sandboxed processes) connect to.
    // The program reaches it through that socket file.
    xvfb_.emplace(nullptr,
                  std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                           "0", "1024x768x24"},
                  Environment{{"PATH", "/usr/bin:/bin"}}, root_ / "xvfb.out");
    auto number = wait_for_line(
        root_ / "xvfb.out",
        [](const std::string& line) {
          return !line.empty() && std::all_of(line.begin(), line.end(), ::isdigit);
        },
        15s);
    if (!number) throw std::runtime_error("the X server did not start");
    display_ = ":" + *number;

    std::vector<std::string> sim = {HALVANE_BOX_SIM_PATH,
                                    "--listen",
                                    "192.168.100.1:4430",
                                    "--request-log",
                                    (root_ / "requests.log").string(),
                                    "--status-interval-ms",
                                    "300",
                                    "--bootstrap-step",
                                    "50"};
    if (box_set_up) sim.emplace_back("--setup-done");
    sim_.emplace(&network_, sim, Environment{{"PATH", "/usr/bin:/bin"}}, root_ / "sim.out");
    if (!wait_for_line(
            root_ / "sim.out",
            [](const std::string& line) { return line == "listening 192.168.100.1:4430"; }, 15s)) {
      throw std::runtime_error("the simulator did not start");
    }
  }

  const fs::path& root() const { return root_; }
  fs::path lock_file() const { return root_ / "config" / "halvane" / "kill-switch.lock"; }
  // The kill switch's table loaded in the namespace, as a switch left on would have it.
  void load_kill_switch_table() {
    halvane::testing::write_bytes(root_ / "table.nft",
                                  "table inet halvane_killswitch {\n"
                                  "  chain output { type filter hook output priority filter; }\n"
                                  "}\n");
    Process nft(&network_, {system_nft(), "-f", (root_ / "table.nft").string()}, {},
                root_ / "nft.out");
    if (nft.wait_for_exit(20s) != 0) {
      throw std::runtime_error("nft refused the table: " +
                               halvane::e2e::read_file(root_ / "nft.out"));
    }
  }
  // Whether the namespace holds the kill switch's table.
  bool kill_switch_table_loaded() {
    fs::remove(root_ / "tables.out");
    Process nft(&network_, {system_nft(), "list", "tables"}, {}, root_ / "tables.out");
    if (nft.wait_for_exit(20s) != 0) throw std::runtime_error("nft could not list the tables");
    return halvane::e2e::read_file(root_ / "tables.out").find("halvane_killswitch") !=
           std::string::npos;
  }

  // "METHOD path" of every request the simulated box received.
  std::vector<std::string> box_requests() const {
    std::vector<std::string> seen;
    for (const std::string& line : read_lines(root_ / "requests.log")) {
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded()) {
        seen.push_back(entry.value("method", "") + " " + entry.value("path", ""));
      }
    }
    return seen;
  }
  bool box_received(const std::string& request) const {
    const auto seen = box_requests();
    return std::find(seen.begin(), seen.end(), request) != seen.end();
  }

  Process& start_program() {
    Environment environment = base_environment();
    environment["DISPLAY"] = display_;
    environment["HALVANE_LOG"] = "debug";
    // Under a bare X server WebKit's DMA-BUF renderer shows nothing; pictures need the other.
    environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    environment["LSAN_OPTIONS"] = std::string("suppressions=") + HALVANE_E2E_LSAN_SUPPRESSIONS;
    program_.emplace(&network_, std::vector<std::string>{HALVANE_PROGRAM_PATH}, environment,
                     root_ / "program.log");
    return *program_;
  }

  // A picture of the whole screen, kept under the build folder.
  void take_picture(const std::string& name) {
    fs::create_directories(HALVANE_E2E_SCREENSHOTS);
    const std::string file = (fs::path(HALVANE_E2E_SCREENSHOTS) / name).string();
    Process import(nullptr, {"import", "-window", "root", file},
                   Environment{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", display_}},
                   root_ / "import.out");
    EXPECT_EQ(import.wait_for_exit(20s), 0) << "no picture " << file;
  }

  std::string program_log() const { return halvane::e2e::read_file(root_ / "program.log"); }

 private:
  Environment base_environment() const {
    return Environment{{"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"},
                       {"HOME", root_.string()},
                       {"XDG_RUNTIME_DIR", Session::get().runtime().string()},
                       {"XDG_CONFIG_HOME", (root_ / "config").string()},
                       {"XDG_DATA_HOME", (root_ / "data").string()},
                       {"XDG_CACHE_HOME", (root_ / "cache").string()},
                       {"DBUS_SESSION_BUS_ADDRESS", Session::get().bus_address()}};
  }

  const PrivateNetwork& network_;
  halvane::testing::ScratchDir scratch_;
  fs::path root_;
  std::string display_;
  // Ended in reverse order: the program first, the X server last.
  std::optional<Process> xvfb_;
  std::optional<Process> sim_;
  std::optional<Process> program_;
};

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto network = PrivateNetwork::make();
    if (!network) {
      GTEST_SKIP() << "the end-to-end tests run the program in a private network namespace, "
                      "which this run can't make: "
                   << network.error();
    }
    network_ = std::move(*network);
  }

  std::unique_ptr<PrivateNetwork> network_;
};

TEST_F(ProgramEndToEnd, ABoxNotSetUpGetsTheWizardAndTheTrayQuitsWithZero) {
  Scene scene(*network_, /*box_set_up=*/false);
  // The kill switch was left on by a run whose window was closed: its table and its lock file.
  halvane::testing::write_bytes(scene.lock_file(), "active");
  scene.load_kill_switch_table();
  ASSERT_TRUE(scene.kill_switch_table_loaded());
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  // The status task switches it off at start: the table gone, then the lock file.
  EXPECT_TRUE(eventually([&] { return !fs::exists(scene.lock_file()); }, 30s));
  EXPECT_FALSE(scene.kill_switch_table_loaded()) << scene.program_log();

  // The box sees the status stream, then the wizard's own Wi-Fi scan.
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 30s));
  EXPECT_TRUE(eventually([&] { return scene.box_received("GET /api/wifi/scan"); }, 30s))
      << scene.program_log();

  // The window shows the setup wizard's first step, not the dashboard.
  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes("halvane-desktop");
        return has_node(nodes, "heading", "Connexion WiFi");
      },
      30s));
  EXPECT_TRUE(has_node(nodes, "push button", "Scanner les r\u00e9seaux"));
  EXPECT_FALSE(has_node(nodes, "push button", "Changer d'identit\u00e9"));
  scene.take_picture("setup-wizard.png");

  // The tray, as a tray host sees it: the state in its title, the menu's labels.
  auto item = host.wait_for_item(30s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  EXPECT_TRUE(eventually(
      [&] { return host.string_property(*item, "Title") == "Halvane \u2014 Prot\u00e9g\u00e9"; },
      30s))
      << host.string_property(*item, "Title");
  std::vector<std::string> labels;
  for (const auto& entry : host.menu(*item)) labels.push_back(entry.separator ? "-" : entry.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Changer d'identit\u00e9", "Red\u00e9marrer la Box",
                                      "Ouvrir le Dashboard", "-", "Param\u00e8tres", "Quitter"}));

  // A new identity straight from the tray, without confirmation.
  ASSERT_TRUE(host.click(*item, "Changer d'identit\u00e9"));
  EXPECT_TRUE(eventually([&] { return scene.box_received("POST /api/tor/new-identity"); }, 20s));

  // "Quitter": the kill switch off again (its table back meanwhile, as if switched on), then the
  // program ends with code 0.
  scene.load_kill_switch_table();
  ASSERT_TRUE(host.click(*item, "Quitter"));
  EXPECT_EQ(program.wait_for_exit(30s), 0) << scene.program_log();
  EXPECT_FALSE(scene.kill_switch_table_loaded());
}

TEST_F(ProgramEndToEnd, ABoxSetUpGetsTheDashboard) {
  Scene scene(*network_, /*box_set_up=*/true);
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  std::vector<halvane::e2e::AccessibleNode> nodes;
  EXPECT_TRUE(eventually(
      [&] {
        nodes = reader.nodes("halvane-desktop");
        return has_node(nodes, "push button", "Changer d'identit\u00e9");
      },
      40s))
      << scene.program_log();
  EXPECT_FALSE(has_node(nodes, "heading", "Connexion WiFi"));
  EXPECT_TRUE(scene.box_received("GET /api/status/stream"));
  // Let the bootstrap reach 100 before the picture, so it shows the protected state.
  std::this_thread::sleep_for(2s);
  scene.take_picture("dashboard.png");
  EXPECT_FALSE(scene.box_received("GET /api/wifi/scan"));

  // Ending it from outside (a session that logs out) is not an error of the program's.
  EXPECT_TRUE(program.stop().has_value());
}

// The colour at the centre of a PNG file, as "#RRGGBB"; empty when the file doesn't decode.
std::string centre_colour(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  const std::size_t width = image.width;
  const std::size_t at = ((image.height / 2) * width + width / 2) * 4;
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "#%02X%02X%02X", pixels[at], pixels[at + 1],
                pixels[at + 2]);
  return text.data();
}

TEST_F(ProgramEndToEnd, TheTrayShowsAPausedBoxPausedAndItsSettingsItemOpensTheSettings) {
  const std::string protected_title = "Halvane \u2014 Prot\u00e9g\u00e9";
  const std::string paused_title = "Halvane \u2014 En pause";
  Scene scene(*network_, /*box_set_up=*/true);
  halvane::testing::TrayHost host(Session::get().bus_address());
  Process& program = scene.start_program();
  const auto& reader = Session::get().reader();

  auto item = host.wait_for_item(30s);
  ASSERT_TRUE(item) << "the tray icon never registered\n" << scene.program_log();
  ASSERT_TRUE(
      eventually([&] { return host.string_property(*item, "Title") == protected_title; }, 30s))
      << host.string_property(*item, "Title");

  // The user pauses the protection, as the dashboard's Pause button asks the box to.
  const auto tell_box = [&](const std::string& path) {
    Process curl(network_.get(),
                 {"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-d", "{}",
                  "http://192.168.100.1:4430" + path},
                 Environment{{"PATH", "/usr/bin:/bin"}}, scene.root() / "curl.out");
    return curl.wait_for_exit(20s) == 0;
  };
  ASSERT_TRUE(tell_box("/api/pause"));
  EXPECT_TRUE(eventually([&] { return host.string_property(*item, "Title") == paused_title; }, 20s))
      << host.string_property(*item, "Title");
  EXPECT_EQ(centre_colour(host.string_property(*item, "IconName")), "#FF8800");

  // Status after status with Tor at 100, the tray keeps saying paused, in step with the window.
  const bool ever_protected =
      eventually([&] { return host.string_property(*item, "Title") != paused_title; }, 2s);
  EXPECT_FALSE(ever_protected) << host.string_property(*item, "Title");
  EXPECT_TRUE(eventually(
      [&] { return has_node(reader.nodes("halvane-desktop"), "push button", "\u25b6 Reprendre"); },
      20s));
  scene.take_picture("dashboard-paused.png");

  // Resumed, it is protected again.
  ASSERT_TRUE(tell_box("/api/resume"));
  EXPECT_TRUE(
      eventually([&] { return host.string_property(*item, "Title") == protected_title; }, 20s));
  EXPECT_EQ(centre_colour(host.string_property(*item, "IconName")), "#00FF88");

  // The tray's "Paramètres" opens the settings over the dashboard; until then they are out of
  // reach, not even read out.
  EXPECT_FALSE(has_node(reader.nodes("halvane-desktop"), "push button", "Enregistrer les bridges"));
  ASSERT_TRUE(host.click(*item, "Param\u00e8tres"));
  EXPECT_TRUE(eventually(
      [&] {
        return has_node(reader.nodes("halvane-desktop"), "push button", "Enregistrer les bridges");
      },
      20s));
  EXPECT_TRUE(program.stop().has_value());
}

}  // namespace
