// The file steps against planted links and folders in a scratch folder.
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "../support/planted_links.hpp"
#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = halvane::platform;
using halvane::testing::kNobody;
using halvane::testing::make_folder_of;
using halvane::testing::plant_link_of;
using halvane::testing::read_bytes;
using halvane::testing::refusal;
using halvane::testing::ScratchDir;
using halvane::testing::snapshot;
using halvane::testing::write_bytes;
using platform::FileAccess;
using platform::PathKind;

// The folder that holds `path` and everything below it are checked.
platform::CheckedPath checked(const fs::path& path) {
  return platform::CheckedPath::from(path.parent_path()) / path.filename();
}

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CheckedPath, ChecksTheHomeAndWhatIsBelowItButNotTheFoldersAbove) {
  struct Case {
    fs::path home;
    fs::path system_part;
    fs::path checked_part;
  };
  const Case cases[] = {
      {"/home/user/.config", "/home/user", ".config"},
      {"/home/user/.config/", "/home/user", ".config"},
      {"/home//user/./.config", "/home/user", ".config"},
      {"/", "/", ""},
      {".", ".", ""},
      {"relative", "", "relative"},
  };
  for (const Case& c : cases) {
    const platform::CheckedPath path = platform::CheckedPath::from(c.home) / "halvane";
    EXPECT_EQ(path.system_part(), c.system_part) << c.home;
    EXPECT_EQ(path.checked_part(), c.checked_part / "halvane") << c.home;
    EXPECT_EQ(path.full(), c.system_part / c.checked_part / "halvane") << c.home;
    EXPECT_EQ(path.parent().checked_part(), c.checked_part) << c.home;
  }
}

TEST(CheckedPath, ALinkIsFollowedOnlyIntoAFolderOfItsOwnOwner) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "handing links over needs root";
  ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path target = scratch.path() / "target";
  struct Case {
    uid_t link_owner;
    uid_t folder_owner;
    bool followed;
  };
  const Case cases[] = {
      {kNobody, 0, false}, {0, kNobody, false}, {kNobody, kNobody, true}, {0, 0, true}};
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.link_owner) + "'s link into " + std::to_string(c.folder_owner) + "'s";
    fs::remove_all(home);
    fs::remove_all(target);
    fs::create_directories(home);
    make_folder_of(target, c.folder_owner);
    write_bytes(target / "kept", "theirs");
    // The link is the home's own folder: what is above it would be followed unchecked.
    plant_link_of(c.link_owner, target, home / "app");
    const platform::CheckedPath app = platform::CheckedPath::from(home) / "app";
    const auto before = snapshot(target);

    const auto kind = platform::path_kind(app / "kept");
    const auto made = platform::create_directories(app / "made");
    const auto replaced = platform::replace_file(app / "kept", "ours", FileAccess::usual);
    const auto removed = platform::remove_file(app / "kept");
    if (c.followed) {
      EXPECT_EQ(kind.value(), PathKind::regular_file) << name;
      EXPECT_TRUE(made && replaced && removed) << name;
      EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{{"made", "folder"}})) << name;
      continue;
    }
    const std::string refused = refusal(home / "app", c.link_owner, c.folder_owner);
    for (const auto* error : {&kind.error(), &made.error(), &replaced.error(), &removed.error()}) {
      EXPECT_EQ(*error, refused) << name;
    }
    EXPECT_EQ(snapshot(target), before) << name;
  }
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
    auto told = platform::path_kind(checked(dir / name));
    ASSERT_TRUE(told) << name << ": " << told.error();
    EXPECT_EQ(*told, kind) << name;
  }
}

TEST(ReplaceFile, WritesANewFileInOneStepWithTheAccessAsked) {
  ScratchDir scratch;
  const fs::path file = scratch.path() / "entry";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(platform::replace_file(checked(file), "first", FileAccess::usual));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  ASSERT_TRUE(platform::replace_file(checked(file), "second, longer", FileAccess::owner_only));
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
    ASSERT_TRUE(platform::replace_file(checked(dir / "file"), "ours", FileAccess::owner_only))
        << target;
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
    auto replaced = platform::replace_file(checked(file), "x", FileAccess::owner_only);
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

  ASSERT_TRUE(platform::remove_file(checked(dir / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_bytes(dir / "target"), "kept");

  auto folder = platform::remove_file(checked(dir / "folder"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  auto nothing = platform::remove_file(checked(dir / "nothing"));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "No such file or directory (os error 2)");
}

TEST(ModificationTime, IsTheEntrysOwnNeverALinksTarget) {
  ScratchDir scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "file", "");
  fs::create_symlink(dir / "file", dir / "link");
  auto set = [](const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 500000000}, {seconds, 500000000}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  };
  ASSERT_TRUE(set(dir / "file", 1234567890));
  ASSERT_TRUE(set(dir / "link", 1000000000));
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto at = [](std::time_t whole) {
    return std::chrono::system_clock::time_point(seconds(whole) + milliseconds(500));
  };
  EXPECT_EQ(platform::modification_time(checked(dir / "file")).value(), at(1234567890));
  EXPECT_EQ(platform::modification_time(checked(dir / "link")).value(), at(1000000000));
  auto nothing = platform::modification_time(checked(dir / "nothing"));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "No such file or directory (os error 2)");
}

}  // namespace
