// What every end-to-end test stands on: the session around the program (a private session bus
// and the screen reader on its accessibility bus), and one start of the program with the box
// simulator in a private network namespace and a private X server beside it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accessible_tree.hpp"
#include "fake_programs.hpp"
#include "namespace.hpp"
#include "session_bus.hpp"

namespace halvane::e2e {

// The first line of the file that `accept` takes, waiting up to `limit` for it.
std::optional<std::string> wait_for_line(const std::filesystem::path& file,
                                         const std::function<bool(const std::string&)>& accept,
                                         std::chrono::milliseconds limit);

// The session bus and the screen reader on its accessibility bus: one for the test process, since
// AT-SPI can be set up only once in a process. The bus listens on a socket file, which the
// program reaches from inside its namespace; so does the accessibility bus, whose socket goes
// under XDG_RUNTIME_DIR.
class Session {
 public:
  static Session& get();
  const std::string& bus_address() const { return bus_.address(); }
  const ScreenReader& reader() const { return *reader_; }
  const std::filesystem::path& runtime() const { return runtime_; }

 private:
  Session();
  static std::filesystem::path prepare_runtime(const std::filesystem::path& root);

  halvane::testing::ScratchDir scratch_;
  std::filesystem::path runtime_;
  halvane::testing::SessionBus bus_;
  std::unique_ptr<ScreenReader> reader_;
};

// How the program is started.
struct ProgramStart {
  // With the test module that lets run_in_page run script in its page (page_probe_module.cpp).
  bool page_probe = false;
  // Run as this user (its uid and gid alike, no other groups), as `setpriv` starts a user's
  // program, with a session bus and a runtime folder of its own; else as root.
  std::optional<uid_t> user;
  // HOME, with no XDG_CONFIG_HOME, XDG_DATA_HOME or XDG_CACHE_HOME set, as a user's session (and
  // `sudo -E`) has them; else the scene's own three homes under its root.
  std::optional<std::filesystem::path> home;
  // Without it, as root without CAP_NET_ADMIN, as a run that can't ask the firewall.
  bool network_admin_right = true;
};

// One start of the program with everything around it: the simulator and the program in the
// namespace, an X server beside it. All of them end with the scene.
class Scene {
 public:
  // The simulated box sends a status every `status_interval` on its stream.
  Scene(const PrivateNetwork& network, bool box_set_up,
        std::chrono::milliseconds status_interval = std::chrono::milliseconds(300));

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path lock_file() const {
    return root_ / "config" / "halvane" / "kill-switch.lock";
  }
  // The kill switch's table loaded in the namespace, as a switch left on would have it: a table of
  // its name, or `table` (nft's own words) when given.
  void load_kill_switch_table(const std::string& table = "");
  // Whether the namespace holds the kill switch's table.
  bool kill_switch_table_loaded();

  // "METHOD path" of every request the simulated box received.
  std::vector<std::string> box_requests() const;
  bool box_received(const std::string& request) const;

  // Starts the program; with `page_probe` it carries the test module that lets run_in_page run
  // script in its page (page_probe_module.cpp). Without `network_admin_right` it runs as a user's
  // program does, without CAP_NET_ADMIN (setpriv takes it from its sets). A scene starts one
  // program at a time: the one before must have ended.
  Process& start_program(bool page_probe = false, bool network_admin_right = true) {
    ProgramStart start;
    start.page_probe = page_probe;
    start.network_admin_right = network_admin_right;
    return start_program(start);
  }
  Process& start_program(const ProgramStart& start);

  // What the page probe's "homes" file says: the XDG homes that the libraries were sent to.
  std::map<std::string, std::string> library_homes() const;

  // Runs `script` in the program's page as the body of an async function, once the page has
  // loaded, and gives what it resolved with as JSON ({"error": "<text>"} for a script that threw);
  // none when no answer came within `limit`. Needs a program started with the page probe.
  std::optional<nlohmann::json> run_in_page(const std::string& script,
                                            std::chrono::milliseconds limit);

  // A picture of the whole screen, kept under the build folder.
  void take_picture(const std::string& name);

  std::string program_log() const;

 private:
  Environment base_environment() const;
  // The session bus and runtime folder of `user`'s own, started at its first program.
  void prepare_user_session(uid_t user, const std::filesystem::path& home);

  const PrivateNetwork& network_;
  halvane::testing::ScratchDir scratch_;
  std::filesystem::path root_;
  std::string display_;
  // Ended in reverse order: the program first, the X server last.
  std::optional<Process> xvfb_;
  std::optional<Process> sim_;
  std::optional<Process> user_bus_;
  std::filesystem::path user_runtime_;
  std::string user_bus_address_;
  std::optional<Process> program_;
};

// Makes the private network namespace for each test, or skips the test with the reason.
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

}  // namespace halvane::e2e
