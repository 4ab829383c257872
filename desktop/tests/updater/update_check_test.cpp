/*
 * Runs the whole update check: a description is read for the linux-x86_64 package, offered_update
 * weighs it against package_version, update_check_result turns that into the page's answer, and
 * write_update_check_result writes it as compact JSON. Each case gives only the fields before
 * "platforms", which the loop appends with a fixed package.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using halvane_app::updater::package_version;
using halvane_app::updater::read_release_description;
using halvane_app::updater::UpdateCheckResult;

TEST(UpdateCheck, OurVersionIsTheRelease1_0_0) {
  EXPECT_EQ(package_version(), (halvane_app::updater::SemVer{1, 0, 0, {}, {}}));
}

// From the published description to the page's JSON, against our version 1.0.0.
TEST(UpdateCheck, OffersOnlyANewerVersionAndWritesTheAnswer) {
  struct Case {
    const char* offered;  // the description's fields before "platforms"
    const char* answer;
  };
  // When no update is offered, every field except available is null, whatever date and notes the
  // description held.
  const char* const kNothing = R"({"available":false,"version":null,"date":null,"body":null})";
  const Case cases[] = {
      {R"("version":"1.0.0","notes":"same")", kNothing},
      {R"("version":"v1.0.0")", kNothing},
      {R"("version":"0.9.12")", kNothing},
      {R"("version":"1.0.0+build.5")", kNothing},  // build metadata does not make it newer
      {R"("version":"1.0.0-rc.1")", kNothing},     // a pre-release of ours is older
      {R"("version":"1.0.1-alpha")",
       R"({"available":true,"version":"1.0.1-alpha","date":null,"body":null})"},
      {R"("version":"v2.0.0")", R"({"available":true,"version":"2.0.0","date":null,"body":null})"},
      {R"("version":"1.1.0","pub_date":"2025-01-05T07:08:09.5-02:00","notes":"Plus rapide")",
       R"({"available":true,"version":"1.1.0","date":"2025-01-05 7:08:09.5 -02:00:00",)"
       R"("body":"Plus rapide"})"},
      {R"("version":"1.1.0","pub_date":"2025-03-01T09:30:00Z")",
       R"({"available":true,"version":"1.1.0","date":"2025-03-01 9:30:00.0 +00:00:00",)"
       R"("body":null})"},
      {R"("version":"1.1.0","notes":"Ligne 1\n\"\u00e9t\u00e9\"\t\\ \u0001")",
       "{\"available\":true,\"version\":\"1.1.0\",\"date\":null,"
       "\"body\":\"Ligne 1\\n\\\"\xC3\xA9t\xC3\xA9\\\"\\t\\\\ \\u0001\"}"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.offered);
    const std::string description = std::string("{") + test.offered +
                                    R"(,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})";
    auto release = read_release_description(description, "linux-x86_64");
    ASSERT_TRUE(release) << release.error();
    const UpdateCheckResult result = halvane_app::updater::update_check_result(
        halvane_app::updater::offered_update(package_version(), *release));
    EXPECT_EQ(halvane_app::updater::write_update_check_result(result), test.answer);
  }
}

}  // namespace
