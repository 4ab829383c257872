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
  // from() puts the folder's own name in the checked part and its parent in the system part, as
  // the first test below shows.
  return platform::CheckedPath::from(path.parent_path()) / path.filename();
}

// Counts only the folder's direct entries. The tests use it to show that no temporary or stray
// file was left.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// from() normalises the path, then keeps its last component as the checked part and the rest as
// the system part. So "/home//user/./.config" and its trailing-slash form both give "/home/user"
// and ".config". "/" and "." have no name, so nothing is checked, and a lone relative name has an
// empty system part. parent() drops the appended "halvane".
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

// Needs root to hand links and folders to other users. Each case plants a link owned by link_owner
// into a folder owned by folder_owner, then runs four steps through it. Either all four succeed
// and the target ends up holding only "made", or all four fail with the same refusal and the
// target is unchanged.
TEST(CheckedPath, ALinkIsFollowedOnlyIntoAFolderOfItsOwnOwnerOrAsTheSystemsEntry) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "handing links over needs root";
  ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path target = scratch.path() / "target";
  struct Case {
    uid_t link_owner;
    uid_t folder_owner;
    // The link is the top of the checked part (the home itself, an entry of the system's
    // folder), not a folder below it.
    bool at_top;
    bool followed;
  };
  // Below the top, a link is followed only when it and the folder belong to the same user. At the
  // top, root's link into nobody's folder is followed, but nobody's link into root's folder is
  // not.
  const Case cases[] = {{kNobody, 0, false, false},      {0, kNobody, false, false},
                        {kNobody, kNobody, false, true}, {0, 0, false, true},
                        {0, kNobody, true, true},        {kNobody, 0, true, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.link_owner) + "'s link into " +
                             std::to_string(c.folder_owner) + "'s" +
                             (c.at_top ? " at the top" : "");
    // Each case starts from an empty home and target so that one case's link or files can't affect
    // the next.
    fs::remove_all(home);
    fs::remove_all(target);
    make_folder_of(target, c.folder_owner);
    write_bytes(target / "kept", "theirs");
    // Below the home, what is above the link would be followed unchecked.
    const fs::path link = c.at_top ? home : home / "app";
    if (!c.at_top) fs::create_directories(home);
    plant_link_of(c.link_owner, target, link);
    const platform::CheckedPath app =
        c.at_top ? platform::CheckedPath::from(home) : platform::CheckedPath::from(home) / "app";
    const auto before = snapshot(target);

    const auto kind = platform::path_kind(app / "kept");
    const auto made = platform::create_directories(app / "made");
    const auto replaced = platform::replace_file(app / "kept", "ours", FileAccess::usual);
    const auto removed = platform::remove_file(app / "kept");
    // The order matters: "kept" is first seen as a regular file, then replaced, then removed,
    // leaving the new "made" folder as the only entry.
    if (c.followed) {
      EXPECT_EQ(kind.value(), PathKind::regular_file) << name;
      EXPECT_TRUE(made && replaced && removed) << name;
      EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{{"made", "folder"}})) << name;
      continue;
    }
    // refusal() builds the expected text from the link and both owners. Every step must give
    // exactly that text, and no step may change the target.
    const std::string refused = refusal(link, c.link_owner, c.folder_owner);
    for (const auto* error : {&kind.error(), &made.error(), &replaced.error(), &removed.error()}) {
      EXPECT_EQ(*error, refused) << name;
    }
    EXPECT_EQ(snapshot(target), before) << name;
  }
}

// path_kind looks at the entry itself. Any link is link, even one to a folder or to nothing, and a
// fifo is other. A path below a missing entry or below a regular file reads as absent rather than
// as an error.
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

// Writing with the usual access gives rw-r--r-- under the fixed 022 mask. Replacing the same file
// with owner_only then gives rw-------, so the mode comes from the request and not from the old
// file. A single entry left means no temporary file remains.
TEST(ReplaceFile, WritesANewFileInOneStepWithTheAccessAsked) {
  ScratchDir scratch;
  const fs::path file = scratch.path() / "entry";
  // A fixed mask makes the expected mode independent of the runner's own mask. It is restored
  // before the later checks.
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

// Links to the precious file are also planted as "file.tmp", "file~" and ".file.tmp". A step that
// wrote a temporary file under one of those names through its link would therefore change that
// file. In both rounds, with a link to an existing target and with one to a missing target, "file"
// must end up a regular file holding "ours".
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
  // The five entries are the precious file, the three side links and "file". "not-there" must
  // never be created.
  EXPECT_EQ(entries_in(dir), 5U) << "nothing left beside them";
}

// Errors carry the system's message followed by "(os error N)". Replacing a folder fails, and so
// does writing into a missing folder. The folder keeps its contents and "folder" stays the only
// entry.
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

// remove_file unlinks a link and leaves its target. It refuses a folder with the system's "Is a
// directory" text, and reports a missing entry as an error, not as success.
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

// Both times are set with AT_SYMLINK_NOFOLLOW, so the link carries its own time apart from the
// file's. modification_time must give each entry's own value, down to the half second. For
// example, the file reads 1234567890 s plus 500 ms.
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
  // Builds the expected time: the whole seconds plus the 500000000 ns set above, which is 500 ms.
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

namespace {

// The owner of the entry itself, not of a link's target. When lstat fails it gives (uid_t)-1,
// which never equals 0 or kNobody in these checks.
uid_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

constexpr platform::Owner kNobodysOwn{kNobody, kNobody};

// Needs root. given_to hands everything the steps create to nobody. That covers new folders under
// root's own folder, folders made through nobody's link into nobody's folder, and new files. The
// folder that was already there keeps root as owner. The requested access still holds for a file
// handed over this way.
TEST(GivenToAnOwner, WhatTheStepsMakeIsTheOwnersAndWhatWasThereStaysAsItWas) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "giving files away needs root";
  ScratchDir scratch;
  const fs::path home = scratch.path() / "home";
  make_folder_of(home, kNobody);
  fs::create_directories(home / "root's");
  // nobody's own dotfile link, followed into nobody's folder.
  make_folder_of(scratch.path() / "dotfiles", kNobody);
  plant_link_of(kNobody, scratch.path() / "dotfiles", home / "linked");
  const platform::CheckedPath given = platform::CheckedPath::from(home).given_to(kNobodysOwn);

  // Both "made" and "below" are new, and each new level is handed over, not just the last.
  ASSERT_TRUE(platform::create_directories(given / "root's" / "made" / "below"));
  ASSERT_TRUE(platform::create_directories(given / "linked" / "made"));
  ASSERT_TRUE(platform::replace_file(given / "made-file", "x", FileAccess::owner_only));
  ASSERT_TRUE(platform::replace_file(given / "root's" / "made" / "f", "y", FileAccess::usual));
  for (const fs::path& made :
       {home / "root's" / "made", home / "root's" / "made" / "below",
        scratch.path() / "dotfiles" / "made", home / "made-file", home / "root's" / "made" / "f"}) {
    EXPECT_EQ(owner_of(made), kNobody) << made;
  }
  EXPECT_EQ(owner_of(home / "root's"), 0U);
  EXPECT_EQ(fs::status(home / "made-file").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Without an owner the steps make what they make as the process's user, as before.
  ASSERT_TRUE(platform::create_directories(platform::CheckedPath::from(home) / "plain"));
  // A path built without given_to has no owner, so what it makes stays root's.
  EXPECT_EQ(owner_of(home / "plain"), 0U);
}

// Needs root. give_tree_to_owner hands over the tree's folders, its file and the link itself,
// which lstat shows as nobody's. It doesn't follow the link, so "root-only" and its file stay
// root's. It doesn't enter another user's folder: that folder keeps its owner, and root's file
// inside it is left as it was.
TEST(GiveTreeToOwner, GivesWhatIsOursAndNeitherFollowsALinkNorEntersAnotherUsersFolder) {
  if (!halvane::testing::running_as_root()) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kSomeoneElse = 4242;
  ScratchDir scratch;
  const fs::path tree = scratch.path() / "home" / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  write_bytes(tree / "sub" / "deeper" / "file", "x");
  const fs::path outside = scratch.path() / "root-only";
  fs::create_directories(outside);
  write_bytes(outside / "kept", "root's");
  fs::create_symlink(outside, tree / "link");
  make_folder_of(tree / "theirs", kSomeoneElse);
  write_bytes(tree / "theirs" / "inside", "root's, in someone else's folder");
  const platform::CheckedPath home = platform::CheckedPath::from(scratch.path() / "home");

  // Without given_to there is no owner, so the call succeeds and changes nothing.
  ASSERT_TRUE(platform::give_tree_to_owner(home / "tree"));  // no owner: nothing to do
  EXPECT_EQ(owner_of(tree), 0U);
  ASSERT_TRUE(platform::give_tree_to_owner(home.given_to(kNobodysOwn) / "tree"));

  for (const fs::path& given : {tree, tree / "sub", tree / "sub" / "deeper",
                                tree / "sub" / "deeper" / "file", tree / "link"}) {
    EXPECT_EQ(owner_of(given), kNobody) << given;
  }
  EXPECT_TRUE(fs::is_symlink(tree / "link"));
  EXPECT_EQ(owner_of(outside), 0U);
  EXPECT_EQ(owner_of(outside / "kept"), 0U);
  EXPECT_EQ(owner_of(tree / "theirs"), kSomeoneElse);
  EXPECT_EQ(owner_of(tree / "theirs" / "inside"), 0U);
  // A tree that isn't there is no error.
  EXPECT_TRUE(platform::give_tree_to_owner(home.given_to(kNobodysOwn) / "missing"));
}

}  // namespace
