/*
 * Tests parse_semver, to_string and compare_precedence on SemVer values, which hold major, minor
 * and patch numbers plus lists of pre-release and build identifiers. Reading and writing are
 * checked as a round trip, refusals by their full message, and precedence by comparing every pair
 * of an ascending list in both directions.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvane_app::updater::compare_precedence;
using halvane_app::updater::parse_semver;
using halvane_app::updater::SemVer;

// Records a failure without stopping the test when the text doesn't parse, and returns a default
// SemVer so the comparisons that follow still run; error() is read only when the result holds one.
SemVer must_parse(const std::string& text) {
  auto version = parse_semver(text);
  EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error());
  return version ? *version : SemVer{};
}

TEST(SemVer, ReadsValidVersionsAndWritesThemBack) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  // Every text must come back unchanged from to_string, so identifiers are kept as text: "007"
  // survives in a build identifier, an identifier may be just hyphens ("--"), and the major number
  // reaches the unsigned 64-bit maximum.
  const Case cases[] = {
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
      {"1.0.0-rc.1+build.007", {1, 0, 0, {"rc", "1"}, {"build", "007"}}},  // zeros fine in build
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const SemVer version = must_parse(test.text);
    EXPECT_EQ(version, test.expected);
    EXPECT_EQ(halvane_app::updater::to_string(version), test.text);
  }
}

TEST(SemVer, RefusesMalformedVersionsSayingWhy) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Numbers must be bare ASCII digits with no sign, space or leading zero, and must fit in 64
  // bits, which 18446744073709551616 is one past. "1.2.-3" reports a missing patch, as the "-"
  // starts the pre-release part; "+a+b" yields one build identifier containing "+".
  const Case cases[] = {
      {"", "it needs exactly three numbers separated by dots"},
      {"1.2", "it needs exactly three numbers separated by dots"},
      {"1.2.3.4", "it needs exactly three numbers separated by dots"},
      {"01.2.3", "the major number \"01\" has a leading zero"},
      {"1.02.3", "the minor number \"02\" has a leading zero"},
      {"1..3", "the minor number is missing"},
      {"v1.2.3", "the major number \"v1\" is not a number"},
      {" 1.2.3", "the major number \" 1\" is not a number"},
      {"1.2.3 ", "the patch number \"3 \" is not a number"},
      {"1.2.-3", "the patch number is missing"},
      {"18446744073709551616.0.0", "the major number \"18446744073709551616\" is too large"},
      {"1.2.3-", "an empty pre-release identifier"},
      {"1.2.3-alpha..1", "an empty pre-release identifier"},
      {"1.2.3-01", "the pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-alpha_1",
       "the pre-release identifier \"alpha_1\" has a character other than letters, digits and "
       "hyphens"},
      {"1.2.3+", "an empty build identifier"},
      {"1.2.3+a+b",
       "the build identifier \"a+b\" has a character other than letters, digits and hyphens"},
      {"1.2.3-\xC3\xA9t\xC3\xA9",
       "the pre-release identifier \"\xC3\xA9t\xC3\xA9\" has a character other than letters, "
       "digits and hyphens"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto version = parse_semver(test.text);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), std::string("\"")
                                   .append(test.text)
                                   .append("\" is not a semantic version: ")
                                   .append(test.reason));
  }
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Strictly increasing.
  const std::vector<std::string> ascending = {
      "1.0.0-2",     "1.0.0-10",      "1.0.0-99999999999999999999999",
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",       "1.10.0",        "2.0.0",
      "10.0.0",
  };
  // Each version must also equal itself, and the order is checked for every pair, not only
  // neighbours.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    const SemVer left = must_parse(ascending[i]);
    EXPECT_EQ(compare_precedence(left, left), std::strong_ordering::equal) << ascending[i];
    for (std::size_t j = i + 1; j < ascending.size(); ++j) {
      const SemVer right = must_parse(ascending[j]);
      EXPECT_EQ(compare_precedence(left, right), std::strong_ordering::less)
          << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(compare_precedence(right, left), std::strong_ordering::greater)
          << ascending[j] << " > " << ascending[i];
    }
  }
  // Build metadata is ignored.
  EXPECT_EQ(compare_precedence(must_parse("1.0.0+a"), must_parse("1.0.0+b.2")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(must_parse("1.0.0-rc.1+z"), must_parse("1.0.0-rc.1")),
            std::strong_ordering::equal);
}

}  // namespace
