// The file steps against planted links and folders in a scratch folder.
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = halvane::platform;
using halvane::testing::read_bytes;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using platform::FileAccess;
using platform::PathKind;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PathKind, TellsWhatIsThereWithoutFollowingALink) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "nothing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<const char*, PathKind> cases[] = {
      {"file", PathKind::regular_file}, {"folder", PathKind::folder},
      {"link-to-file", PathKind::link}, {"link-to-folder", PathKind::link},
      {"dangling", PathKind::link},     {"fifo", PathKind::other},
      {"nothing", PathKind::absent},    {"nothing/below", PathKind::absent},
      {"file/below", PathKind::absent},
  };
  for (const auto& [name, kind] : cases) {
    auto told = platform::path_kind(dir / name);
    ASSERT_TRUE(told) << name << ": " << told.error();
    EXPECT_EQ(*told, kind) << name;
  }
}

TEST(ReplaceFile, WritesANewFileInOneStepWithTheAccessAsked) {
  ScratchDir scratch;
  const fs::path file = scratch.path() / "entry";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(platform::replace_file(file, "first", FileAccess::usual));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  ASSERT_TRUE(platform::replace_file(file, "second, longer", FileAccess::owner_only));
  ::umask(old_mask);
  EXPECT_EQ(read_bytes(file), "second, longer");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries_in(scratch.path()), 1U) << "no temporary file left behind";
}

TEST(ReplaceFile, ReplacesALinkItselfAndNeverWritesThroughIt) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "someone-elses", "precious");
  // Links planted where a temporary file might be made, too.
  for (const char* beside : {"file.tmp", "file~", ".file.tmp"}) {
    fs::create_symlink(dir / "someone-elses", dir / beside);
  }
  for (const fs::path& target : {dir / "someone-elses", dir / "not-there"}) {
    fs::remove(dir / "file");
    fs::create_symlink(target, dir / "file");
    ASSERT_TRUE(platform::replace_file(dir / "file", "ours", FileAccess::owner_only)) << target;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "file"))) << target;
    EXPECT_EQ(read_bytes(dir / "file"), "ours") << target;
  }
  EXPECT_EQ(read_bytes(dir / "someone-elses"), "precious");
  EXPECT_FALSE(fs::exists(dir / "not-there"));
  EXPECT_EQ(entries_in(dir), 5U) << "nothing left beside them";
}

TEST(ReplaceFile, FailsWithTheSystemsWordsAndLeavesNothingBehind) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "folder" / "inside");
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "missing" / "file", "No such file or directory (os error 2)"},
  };
  for (const auto& [file, error] : cases) {
    auto replaced = platform::replace_file(file, "x", FileAccess::owner_only);
    ASSERT_FALSE(replaced) << file;
    EXPECT_EQ(replaced.error(), error) << file;
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
  EXPECT_EQ(entries_in(dir), 1U);
}

TEST(RemoveFile, RemovesALinkItselfButNeverAFolder) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");

  ASSERT_TRUE(platform::remove_file(dir / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_bytes(dir / "target"), "kept");

  auto folder = platform::remove_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  auto nothing = platform::remove_file(dir / "nothing");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "No such file or directory (os error 2)");
}

}  // namespace
