/*
 * Tests read_release_description, which takes the JSON text of a published release description and
 * a platform key and returns either a release (version, optional publication date, optional notes
 * and the one package for that platform) or an error message. The version and date go through the
 * semantic-version and RFC 3339 readers, whose messages come back behind the "invalid release
 * description: " prefix. Every case passes kPlatform rather than the running machine's key, so
 * results don't depend on where the tests run; only the last test looks at current_platform
 * itself.
 */
#include "updater/release_description.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvane_app::updater::read_release_description;
using halvane_app::updater::ReleasePackage;

constexpr const char* kPlatform = "linux-x86_64";

TEST(ReleaseDescription, ReadsEveryFieldAndPicksThePlatformsPackage) {
  auto release = read_release_description(R"({
    "version": "v1.4.0-beta.2+nightly",
    "pub_date": "2025-01-05T07:08:09.5-02:00",
    "notes": "Corrections \"rapides\"\n\u00e9t\u00e9",
    "mirror": "ignored",
    "platforms": {
      "windows-x86_64": {"url": "https://updates.example/halvane.msi.zip", "signature": "c2ln"},
      "linux-x86_64": {"url": "https://updates.example/halvane.tar.gz", "signature": "bGlu"}
    }
  })",
                                          kPlatform);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(halvane_app::updater::to_string(release->version), "1.4.0-beta.2+nightly");
  ASSERT_TRUE(release->pub_date);
  EXPECT_EQ(halvane_app::updater::format_release_date(*release->pub_date),
            "2025-01-05 7:08:09.5 -02:00:00");
  EXPECT_EQ(release->notes, "Corrections \"rapides\"\n\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(release->package, (ReleasePackage{"https://updates.example/halvane.tar.gz", "bGlu"}));
}

TEST(ReleaseDescription, OptionalFieldsMayBeAbsentOrNull) {
  // An absent field and one set to null both read as no value for the two optional fields,
  // pub_date and notes.
  for (const char* text : {
           R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"2.0.0","pub_date":null,"notes":null,
               "platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       }) {
    SCOPED_TRACE(text);
    auto release = read_release_description(text, kPlatform);
    ASSERT_TRUE(release) << release.error();
    EXPECT_FALSE(release->pub_date);
    EXPECT_FALSE(release->notes);
  }
}

TEST(ReleaseDescription, RefusesMalformedDescriptionsSayingWhy) {
  const std::string good_platforms = R"("platforms":{"linux-x86_64":{"url":"u","signature":"s"}})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case breaks exactly one thing, following the order of the checks: object shape, version,
  // pub_date, notes, platforms, then the package. Only one lowercase leading "v" is stripped, so
  // "vv1.2.0" reaches the version reader as "v1.2.0" while "V1.2.0" is left whole. A missing
  // platform entry has its own message without the usual prefix; url and signature must both be
  // present, text and non-empty.
  const Case cases[] = {
      {"[]", "invalid release description: it must be a JSON object"},
      {std::string("{") + good_platforms + "}",
       "invalid release description: \"version\" must be a text"},
      {std::string(R"({"version":2,)") + good_platforms + "}",
       "invalid release description: \"version\" must be a text"},
      {std::string(R"({"version":"1.2",)") + good_platforms + "}",
       "invalid release description: \"1.2\" is not a semantic version: it needs exactly three "
       "numbers separated by dots"},
      {std::string(R"({"version":"V1.2.0",)") + good_platforms + "}",
       "invalid release description: \"V1.2.0\" is not a semantic version: the major number "
       "\"V1\" is not a number"},
      {std::string(R"({"version":"vv1.2.0",)") + good_platforms + "}",
       "invalid release description: \"v1.2.0\" is not a semantic version: the major number "
       "\"v1\" is not a number"},
      {std::string(R"({"version":"1.2.0","pub_date":20250105,)") + good_platforms + "}",
       "invalid release description: \"pub_date\" must be a text"},
      {std::string(R"({"version":"1.2.0","pub_date":"2025-01-05",)") + good_platforms + "}",
       "invalid release description: \"2025-01-05\" is not an RFC 3339 date and time: a \"T\" "
       "must separate the date from the time"},
      {std::string(R"({"version":"1.2.0","notes":["a"],)") + good_platforms + "}",
       "invalid release description: \"notes\" must be a text"},
      {R"({"version":"1.2.0"})", "invalid release description: \"platforms\" must be an object"},
      {R"({"version":"1.2.0","platforms":[]})",
       "invalid release description: \"platforms\" must be an object"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the release description names no package for the platform \"linux-x86_64\""},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":"u"}})",
       "invalid release description: the package for \"linux-x86_64\" must be an object"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "invalid release description: the package for \"linux-x86_64\" needs a non-empty text "
       "\"url\""},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})",
       "invalid release description: the package for \"linux-x86_64\" needs a non-empty text "
       "\"signature\""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto release = read_release_description(test.text, kPlatform);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), test.error);
  }
}

TEST(ReleaseDescription, ReportsBrokenJsonWithItsPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The error never echoes the input, which need not be UTF-8.
  const Case cases[] = {
      {"",
       "line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"{\"version\":\n",
       "line 2, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"{\"version\":\"1.0.0\"} x",
       "line 1, column 21: syntax error while parsing value - "
       "invalid literal"},
      {"{\"a\":\"\xFF\"}",
       "line 1, column 7: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto release = read_release_description(test.text, kPlatform);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), std::string("invalid release description: not valid JSON: parse "
                                           "error at ") +
                                   test.error);
  }
}

TEST(ReleaseDescription, ThisBuildHasAPlatformKey) {
#if defined(__linux__) && defined(__x86_64__)
  // On x86-64 Linux the key must equal the one these tests use; elsewhere it only has to be
  // non-empty.
  EXPECT_EQ(halvane_app::updater::current_platform(), "linux-x86_64");
#else
  EXPECT_FALSE(halvane_app::updater::current_platform().empty());
#endif
}

}  // namespace
