// The finished program in a user's own home, end to end: as that user with dotfile links, and as
// root with that user's home as `sudo -E` keeps it (HOME of the user, no XDG homes set), then as
// the user again. What the test looks at is what the user would find: where the files are, whose
// they are, whether the user's own programs can remove them, and what the program's libraries
// were told (through the page probe, which sees the program's environment once GTK starts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "planted_links.hpp"
#include "scene.hpp"

namespace halvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvane::testing::kNobody;

// The program's own words when the web view can't keep its data on disk.
constexpr const char* kNothingOnDisk = "the web view keeps nothing on disk";
constexpr const char* kIdentifier = "com.halvane.desktop";

// Stores something in the page and asks for launch at login: the two things the page keeps on
// disk; with `kill_switch` it switches the kill switch on too (the lock file).
std::string keep_things_script(bool kill_switch) {
  std::string script = R"(
    localStorage.setItem("halvane-e2e", "kept");
    await window.shell.invoke("autostart:enable", {});
  )";
  if (kill_switch) script += R"(await window.shell.invoke("enable_kill_switch", {});)";
  return script + R"(return "done";)";
}

// Every entry under `folder` (the folder itself included), links not followed, whose owner is
// not `owner`.
std::vector<std::string> not_owned_by(const fs::path& folder, uid_t owner) {
  std::vector<std::string> found;
  auto look = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_uid != owner) found.push_back(path.string());
  };
  look(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) look(entry.path());
  return found;
}

// Runs `arguments` as `user` (as setpriv starts a user's program) and gives its exit code.
std::optional<int> run_as(uid_t user, std::vector<std::string> arguments, const fs::path& output) {
  const std::string id = std::to_string(user);
  arguments.insert(arguments.begin(),
                   {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  Process process(nullptr, arguments, Environment{{"PATH", "/usr/bin:/bin"}}, output);
  return process.wait_for_exit(30s);
}

// A home of nobody's under the scene's root, made by nobody as a new account gets it.
fs::path make_home(const Scene& scene, const std::string& name) {
  fs::path home = scene.root() / name;
  halvane::testing::make_folder_of(home, kNobody);
  ::chmod(home.c_str(), 0755);
  return home;
}

// Makes `path` (and what is missing above it, below `home`) as nobody's folders.
void make_folders_of_nobody(const fs::path& home, const fs::path& below) {
  fs::path at = home;
  for (const auto& step : below) {
    at /= step;
    fs::create_directories(at);
    ASSERT_EQ(::chown(at.c_str(), kNobody, kNobody), 0) << at;
  }
}

// Waits for the page, then runs `script` there and checks its answer.
void run_script(Scene& scene, const std::string& script, const nlohmann::json& expected) {
  auto answer = scene.run_in_page(script, 90s);
  ASSERT_TRUE(answer) << "no answer from the page\n" << scene.program_log();
  EXPECT_EQ(*answer, expected) << answer->dump() << "\n" << scene.program_log();
}

TEST_F(ProgramEndToEnd, AUsersOwnDotfileLinksAreResolvedAndTheDataLandsWhereTheyLead) {
  Scene scene(*network_, /*box_set_up=*/true);
  const fs::path home = make_home(scene, "home");
  const fs::path dotfiles = home / "dotfiles";
  for (const char* name : {"config", "local", "cache"})
    make_folders_of_nobody(home, fs::path("dotfiles") / name);
  halvane::testing::plant_link_of(kNobody, dotfiles / "config", home / ".config");
  halvane::testing::plant_link_of(kNobody, "dotfiles/local", home / ".local");
  halvane::testing::plant_link_of(kNobody, dotfiles / "cache", home / ".cache");

  Process& program = scene.start_program(ProgramStart{true, kNobody, home});
  run_script(scene, keep_things_script(/*kill_switch=*/false), "done");
  // The libraries work in the real folders, which the web engine's sandbox can bind.
  EXPECT_EQ(scene.library_homes(),
            (std::map<std::string, std::string>{
                {"XDG_CACHE_HOME", (dotfiles / "cache").string()},
                {"XDG_CONFIG_HOME", (dotfiles / "config").string()},
                {"XDG_DATA_HOME", (dotfiles / "local" / "share").string()}}));
  EXPECT_TRUE(program.stop().has_value());

  EXPECT_TRUE(
      fs::is_regular_file(dotfiles / "config" / "autostart" / "com.halvane.desktop.desktop"));
  EXPECT_TRUE(fs::is_directory(dotfiles / "local" / "share" / kIdentifier));
  EXPECT_TRUE(fs::is_directory(dotfiles / "cache" / kIdentifier));
  for (const char* link : {".config", ".local", ".cache"}) {
    EXPECT_TRUE(fs::is_symlink(home / link)) << link;
  }
  EXPECT_EQ(scene.program_log().find(kNothingOnDisk), std::string::npos) << scene.program_log();
  EXPECT_EQ(not_owned_by(home, kNobody), std::vector<std::string>{});
}

TEST_F(ProgramEndToEnd, RootWritesNothingThroughAUsersLinksIntoRootOnlyFolders) {
  Scene scene(*network_, /*box_set_up=*/true);
  const fs::path home = make_home(scene, "home");
  const fs::path root_only = scene.root() / "root-only";
  for (const char* name : {"local", "cache"}) {
    halvane::testing::make_folder_of(root_only / name, 0);
  }
  // The data home's folder above it, and the cache home itself.
  halvane::testing::plant_link_of(kNobody, root_only / "local", home / ".local");
  halvane::testing::plant_link_of(kNobody, root_only / "cache", home / ".cache");

  Process& program = scene.start_program(ProgramStart{true, std::nullopt, home});
  run_script(scene, "return typeof window.shell;", "object");
  // The refused homes' libraries work in private folders of the program's own.
  const auto libraries = scene.library_homes();
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    EXPECT_NE(libraries.at(name).find("/halvane-homes-"), std::string::npos) << libraries.at(name);
  }
  const fs::path private_folder = fs::path(libraries.at("XDG_CACHE_HOME")).parent_path();
  EXPECT_EQ(program.stop(), 0) << scene.program_log();

  EXPECT_TRUE(fs::is_empty(root_only / "local"));
  EXPECT_TRUE(fs::is_empty(root_only / "cache"));
  EXPECT_NE(scene.program_log().find(kNothingOnDisk), std::string::npos) << scene.program_log();
  EXPECT_FALSE(fs::exists(private_folder)) << "the private folder outlived the program";
}

// A run as root, then one as the user, in a home that is new (nothing in it) and in one that is
// lived in (the usual folders there already, the configuration home a dotfile link).
TEST_F(ProgramEndToEnd, AfterARunAsRootTheUserStillOwnsItsHome) {
  for (const bool lived_in : {false, true}) {
    SCOPED_TRACE(lived_in ? "a lived-in home" : "a new home");
    Scene scene(*network_, /*box_set_up=*/true);
    const fs::path home = make_home(scene, "home");
    if (lived_in) {
      make_folders_of_nobody(home, fs::path("dotfiles") / "config" / "autostart");
      make_folders_of_nobody(home, fs::path(".local") / "share");
      make_folders_of_nobody(home, ".cache");
      halvane::testing::plant_link_of(kNobody, "dotfiles/config", home / ".config");
    }
    const fs::path config = lived_in ? home / "dotfiles" / "config" : home / ".config";
    const fs::path lock_file = config / "halvane" / "kill-switch.lock";
    const fs::path entry = config / "autostart" / "com.halvane.desktop.desktop";

    {
      Process& program = scene.start_program(ProgramStart{true, std::nullopt, home});
      // After the start's own switch-off, as a user would switch it on.
      ASSERT_TRUE(eventually([&] { return scene.box_received("GET /api/status/stream"); }, 90s));
      run_script(scene, keep_things_script(/*kill_switch=*/true), "done");
      EXPECT_EQ(program.stop(), 0) << scene.program_log();
    }
    ASSERT_TRUE(fs::is_regular_file(lock_file));
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(not_owned_by(home, kNobody), std::vector<std::string>{});

    Process& program = scene.start_program(ProgramStart{true, kNobody, home});
    run_script(scene, R"(return localStorage.getItem("halvane-e2e");)", "kept");
    EXPECT_TRUE(program.stop().has_value());
    EXPECT_EQ(scene.program_log().find(kNothingOnDisk), std::string::npos) << scene.program_log();

    // The user's own programs can remove what the program made.
    EXPECT_EQ(
        run_as(kNobody, {"rm", "--", lock_file.string(), entry.string()}, scene.root() / "rm.out"),
        0)
        << read_file(scene.root() / "rm.out");
    EXPECT_FALSE(fs::exists(lock_file));
    EXPECT_FALSE(fs::exists(entry));
  }
}

}  // namespace
}  // namespace halvane::e2e
