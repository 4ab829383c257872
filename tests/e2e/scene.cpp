#include "scene.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "x11_socket_folder.hpp"

namespace halvane::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The system's own nft, to set up and look at the kill switch's table in the namespace.
std::string system_nft() {
  for (const char* nft : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
    if (fs::exists(nft)) return nft;
  }
  throw std::runtime_error("nft is not installed (scripts/setup installs it)");
}

}  // namespace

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

Session& Session::get() {
  static Session session;
  return session;
}

Session::Session() : runtime_(prepare_runtime(scratch_.path())), bus_(scratch_.path()) {
  auto reader = ScreenReader::open(bus_.address());
  if (!reader) throw std::runtime_error(reader.error());
  reader_ = std::move(*reader);
}

fs::path Session::prepare_runtime(const fs::path& root) {
  fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return runtime;
}

Scene::Scene(const PrivateNetwork& network, bool box_set_up,
             std::chrono::milliseconds status_interval)
    : network_(network) {
  root_ = scratch_.path();
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "config" / "halvane");
  // The program runs in the namespace and asks its kernel there (through libnftables): its rules
  // stay in the namespace.

  // The X server stays outside the namespace. It picks a display number that no other server
  // uses by trying the number's abstract socket, and abstract sockets belong to a network
  // namespace: inside one it would take a number in use outside and then take over that
  // number's socket file, which other programs (and WebKit's sandboxed processes) connect to.
  // The program reaches it through that socket file, which a private folder of the test
  // process's own keeps out of other servers' reach in turn.
  if (const std::string refused = halvane::testing::take_private_x11_socket_folder();
      !refused.empty()) {
    std::fprintf(stderr, "note: the X server's socket file is in the shared /tmp/.X11-unix: %s\n",
                 refused.c_str());
  }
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
                                  std::to_string(status_interval.count()),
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

void Scene::load_kill_switch_table(const std::string& table) {
  halvane::testing::write_bytes(
      root_ / "table.nft", !table.empty()
                               ? table
                               : "table inet halvane_killswitch {\n"
                                 "  chain output { type filter hook output priority filter; }\n"
                                 "}\n");
  Process nft(&network_, {system_nft(), "-f", (root_ / "table.nft").string()}, {},
              root_ / "nft.out");
  if (nft.wait_for_exit(20s) != 0) {
    throw std::runtime_error("nft refused the table: " + read_file(root_ / "nft.out"));
  }
}

bool Scene::kill_switch_table_loaded() {
  fs::remove(root_ / "tables.out");
  Process nft(&network_, {system_nft(), "list", "tables"}, {}, root_ / "tables.out");
  if (nft.wait_for_exit(20s) != 0) throw std::runtime_error("nft could not list the tables");
  return read_file(root_ / "tables.out").find("halvane_killswitch") != std::string::npos;
}

std::vector<std::string> Scene::box_requests() const {
  std::vector<std::string> seen;
  for (const std::string& line : read_lines(root_ / "requests.log")) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) {
      seen.push_back(entry.value("method", "") + " " + entry.value("path", ""));
    }
  }
  return seen;
}

bool Scene::box_received(const std::string& request) const {
  const auto seen = box_requests();
  return std::find(seen.begin(), seen.end(), request) != seen.end();
}

void Scene::prepare_user_session(uid_t user, const fs::path& home) {
  // The user reaches its home, the probe's folder and its own runtime folder under the root.
  ::chmod(root_.c_str(), 0755);
  if (user_bus_) return;
  user_runtime_ = root_ / ("runtime-" + std::to_string(user));
  fs::create_directories(user_runtime_);
  if (::chown(user_runtime_.c_str(), user, user) != 0 ||
      ::chmod(user_runtime_.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot hand the runtime folder over");
  }
  // A session bus lets in its own user alone.
  const fs::path socket = user_runtime_ / "bus";
  const std::string id = std::to_string(user);
  user_bus_.emplace(
      nullptr,
      std::vector<std::string>{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                               "dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + socket.string()},
      Environment{{"PATH", "/usr/bin:/bin"},
                  {"HOME", home.string()},
                  {"XDG_RUNTIME_DIR", user_runtime_.string()}},
      root_ / "user-bus.out");
  if (!eventually([&] { return fs::exists(socket); }, 15s)) {
    throw std::runtime_error("the user's session bus did not start");
  }
  user_bus_address_ = "unix:path=" + socket.string();
}

std::map<std::string, std::string> Scene::library_homes() const {
  std::map<std::string, std::string> homes;
  for (const std::string& line : read_lines(root_ / "probe" / "homes")) {
    const auto equals = line.find('=');
    homes[line.substr(0, equals)] =
        equals == std::string::npos ? "(unset)" : line.substr(equals + 1);
  }
  return homes;
}

Process& Scene::start_program(const ProgramStart& start) {
  Environment environment = base_environment();
  std::vector<std::string> arguments = {HALVANE_PROGRAM_PATH};
  if (start.home) {
    environment["HOME"] = start.home->string();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      environment.erase(name);
    }
  }
  if (start.user) {
    prepare_user_session(*start.user, start.home.value_or(root_));
    environment["XDG_RUNTIME_DIR"] = user_runtime_.string();
    environment["DBUS_SESSION_BUS_ADDRESS"] = user_bus_address_;
    const std::string id = std::to_string(*start.user);
    arguments.insert(arguments.begin(),
                     {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  if (start.page_probe) {
    fs::create_directories(root_ / "probe");
    fs::remove(root_ / "probe" / "homes");
    if (start.user && ::chown((root_ / "probe").c_str(), *start.user, *start.user) != 0) {
      throw std::runtime_error("cannot hand the probe's folder over");
    }
    environment["GTK_MODULES"] = HALVANE_E2E_PAGE_PROBE;
    environment["HALVANE_E2E_PROBE_DIR"] = (root_ / "probe").string();
  }
  environment["DISPLAY"] = display_;
  environment["HALVANE_LOG"] = "debug";
  // Under a bare X server WebKit's DMA-BUF renderer shows nothing; pictures need the other.
  environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  environment["LSAN_OPTIONS"] = std::string("suppressions=") + HALVANE_E2E_LSAN_SUPPRESSIONS;
  if (!start.network_admin_right) {
    arguments.insert(arguments.begin(),
                     {"setpriv", "--inh-caps=-net_admin", "--bounding-set=-net_admin", "--"});
    // The web engine's sandbox (bwrap), started as root without the right, can't set up the
    // loopback of its own network namespace, which a user's bwrap does in a user namespace of
    // its own: the page runs unsandboxed instead.
    environment["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    // Unsandboxed, the web engine's own processes load the GTK modules too, the page probe among
    // them, which the sanitizer build links against its run time.
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  program_.reset();
  fs::remove(root_ / "program.log");
  program_.emplace(&network_, std::move(arguments), environment, root_ / "program.log");
  return *program_;
}

std::optional<nlohmann::json> Scene::run_in_page(const std::string& script,
                                                 std::chrono::milliseconds limit) {
  const fs::path result = root_ / "probe" / "result.json";
  fs::remove(result);
  halvane::testing::write_bytes(root_ / "probe" / "script.js.part", script);
  fs::rename(root_ / "probe" / "script.js.part", root_ / "probe" / "script.js");
  if (!eventually([&] { return fs::exists(result); }, limit)) return std::nullopt;
  auto parsed = nlohmann::json::parse(read_file(result), nullptr, false);
  if (parsed.is_discarded()) return nlohmann::json{{"error", "the probe wrote no JSON"}};
  return parsed;
}

void Scene::take_picture(const std::string& name) {
  fs::create_directories(HALVANE_E2E_SCREENSHOTS);
  const std::string file = (fs::path(HALVANE_E2E_SCREENSHOTS) / name).string();
  Process import(nullptr, {"import", "-window", "root", file},
                 Environment{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", display_}},
                 root_ / "import.out");
  EXPECT_EQ(import.wait_for_exit(20s), 0) << "no picture " << file;
}

std::string Scene::program_log() const {
  return read_file(root_ / "program.log");
}

Environment Scene::base_environment() const {
  return Environment{{"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"},
                     {"HOME", root_.string()},
                     {"XDG_RUNTIME_DIR", Session::get().runtime().string()},
                     {"XDG_CONFIG_HOME", (root_ / "config").string()},
                     {"XDG_DATA_HOME", (root_ / "data").string()},
                     {"XDG_CACHE_HOME", (root_ / "cache").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", Session::get().bus_address()}};
}

}  // namespace halvane::e2e
