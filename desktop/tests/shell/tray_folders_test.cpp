// The start-up sweep of tray picture folders that killed runs left behind: it removes only what
// is surely such a folder, and never follows a link.
#include "shell/tray_folders.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using halvane::shell::remove_abandoned_tray_folders;
using halvane::shell::tray_folder_template;

// A process id that no process has any more: a child's, once it has been waited for.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void write_file(const fs::path& path) {
  std::ofstream(path) << "png";
}

class TrayFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("halvane-tray-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path tmp() const { return root_ / "tmp"; }
  fs::path root_;
};

TEST_F(TrayFolders, TheTemplateCarriesTheProcessId) {
  EXPECT_EQ(tray_folder_template(), "halvane-tray-" + std::to_string(::getpid()) + "-XXXXXX");
}

TEST_F(TrayFolders, OnlyFoldersOfGoneRunsOfThisUserGo) {
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getppid());

  const fs::path abandoned = tmp() / ("halvane-tray-" + dead + "-a1B2c3");
  fs::create_directories(abandoned);
  write_file(abandoned / "halvane-main-1.png");
  write_file(abandoned / "halvane-main-2.png");

  // What stays, each for its own reason.
  const fs::path of_live_run = tmp() / ("halvane-tray-" + live + "-Zz9Yy8");
  fs::create_directories(of_live_run);
  write_file(of_live_run / "halvane-main-1.png");
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.png");
  const fs::path link = tmp() / ("halvane-tray-" + dead + "-LiNk00");
  fs::create_directory_symlink(elsewhere, link);
  const fs::path file = tmp() / ("halvane-tray-" + dead + "-FiLe00");
  write_file(file);
  const fs::path with_subfolder = tmp() / ("halvane-tray-" + dead + "-SuBd00");
  fs::create_directories(with_subfolder / "inner");
  write_file(with_subfolder / "halvane-main-1.png");
  write_file(with_subfolder / "inner" / "keep.png");
  const std::vector<fs::path> other_names = {
      tmp() / "halvane-tray-AbC123",                  // the naming before the process id
      tmp() / ("halvane-tray-" + dead + "-short"),    // not six characters after the id
      tmp() / ("halvane-tray-0" + dead + "-a1B2c3"),  // not the id as the program writes it
      tmp() / ("halvane-tray--a1B2c3"),               // no id
      tmp() / ("halvane-gui-test-" + dead),           // another program's
  };
  for (const fs::path& folder : other_names) fs::create_directories(folder);

  EXPECT_EQ(remove_abandoned_tray_folders(tmp()), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(abandoned)));
  EXPECT_TRUE(fs::exists(of_live_run / "halvane-main-1.png"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.png")) << "the sweep followed a link";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(fs::exists(with_subfolder / "halvane-main-1.png")) << "kept, but half emptied";
  EXPECT_TRUE(fs::exists(with_subfolder / "inner" / "keep.png"));
  for (const fs::path& folder : other_names) EXPECT_TRUE(fs::is_directory(folder)) << folder;
}

TEST_F(TrayFolders, AnotherUsersFolderStays) {
  const fs::path foreign = tmp() / ("halvane-tray-" + std::to_string(dead_pid()) + "-f0r31g");
  fs::create_directories(foreign);
  write_file(foreign / "halvane-main-1.png");
  if (::chown(foreign.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  EXPECT_EQ(remove_abandoned_tray_folders(tmp()), 0);
  EXPECT_TRUE(fs::exists(foreign / "halvane-main-1.png"));
}

TEST_F(TrayFolders, AMissingTemporaryFolderIsNoError) {
  EXPECT_EQ(remove_abandoned_tray_folders(root_ / "missing"), 0);
}

}  // namespace
