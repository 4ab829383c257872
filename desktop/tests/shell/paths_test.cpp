/*
 * Checks the lexical path helpers in halvane::shell::paths against fixed expectations. normalize
 * and join fold "." and ".." and doubled slashes. resolve starts from a given folder and restarts
 * at an absolute part. basename, dirname and extname split a name, and is_absolute looks only at a
 * leading slash. No test touches the file system, so every expected value follows from the strings
 * alone.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>

namespace {

namespace paths = halvane::shell::paths;

TEST(Paths, NormalizeAndJoin) {
  // Each pair is input and expected output. Above the root, ".." is dropped ("/a/../../b" gives
  // "/b"), but a relative path keeps it ("a/../.." gives ".."). A trailing slash survives ("../a/"
  // stays), and an empty path becomes ".".
  const std::pair<const char*, const char*> normalized[] = {
      {"", "."},         {"/", "/"},           {"a//b/./c", "a/b/c"}, {"/a/../../b", "/b"},
      {"a/../..", ".."}, {"../a/./", "../a/"}, {"./", "./"},          {"/a/b/..", "/a"},
  };
  for (const auto& [path, expected] : normalized) {
    EXPECT_EQ(paths::normalize(path), expected) << path;
  }
  EXPECT_EQ(paths::join({}), ".");
  // The empty part adds nothing, and "lib/" then "../share" cancel: /usr + lib + .. + share +
  // x.txt gives "/usr/share/x.txt".
  EXPECT_EQ(paths::join({"/usr", "", "lib/", "../share", "x.txt"}), "/usr/share/x.txt");
  EXPECT_EQ(paths::join({"a", "/b"}), "a/b") << "joining does not restart at an absolute part";
}

TEST(Paths, Resolve) {
  EXPECT_EQ(paths::resolve({"a", "b"}, "/home/u"), "/home/u/a/b");
  // Here "/etc" discards "/home/u/a", and unlike normalize the trailing slash of "x/" is dropped.
  EXPECT_EQ(paths::resolve({"a", "/etc", "x/"}, "/home/u"), "/etc/x");
  EXPECT_EQ(paths::resolve({}, "/home/u"), "/home/u");
  // Three steps up from "/home/u" would pass the root, so the result stops at "/".
  EXPECT_EQ(paths::resolve({"../../.."}, "/home/u"), "/");
}

TEST(Paths, NameParts) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
  };
  // Only the last dot part counts as the extension ("libx.so.1" gives ".1"). A leading dot alone
  // is no extension (".bashrc"), and a trailing slash is ignored for the base name ("/a/b/" gives
  // "b").
  const Case cases[] = {
      {"/usr/lib/libx.so.1", "libx.so.1", "/usr/lib", ".1"},
      {"notes.txt", "notes.txt", ".", ".txt"},
      {"/a/b/", "b", "/a", ""},
      {"/", "", "/", ""},
      {"/file", "file", "/", ""},
      {".bashrc", ".bashrc", ".", ""},
      {"a.", "a.", ".", "."},
      {"", "", ".", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::basename(c.path), c.base) << c.path;
    EXPECT_EQ(paths::dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(paths::extname(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(paths::basename("/x/index.html", ".html"), "index");
  EXPECT_EQ(paths::basename("/x/.html", ".html"), ".html") << "the suffix is not the whole name";
  EXPECT_TRUE(paths::is_absolute("/x"));
  EXPECT_FALSE(paths::is_absolute("x/y"));
  EXPECT_FALSE(paths::is_absolute(""));
}

}  // namespace
