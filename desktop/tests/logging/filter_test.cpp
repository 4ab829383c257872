/*
 * Checks parse_filter, which turns a comma-separated text into levels by target. A bare level sets
 * the default, and target=level sets that target and those below it after "::". level_for then
 * gives the level for any target. The first test traces many texts to their levels: empty text
 * gives info, case and spaces are ignored, and a later item for the same target wins. The second
 * checks that bad texts fail with a message naming the item.
 */
#include "logging/filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvane_app::logging::Level;
using halvane_app::logging::parse_filter;

// A target and the level the parsed filter must give it.
struct Expectation {
  std::string target;
  Level level;
};

struct FilterCase {
  std::string text;
  std::vector<Expectation> levels;
};

TEST(LogFilter, LevelsByTarget) {
  const std::vector<FilterCase> cases = {
      {"", {{"halvane_app", Level::info}, {"halvane_app::api", Level::info}}},
      {" , ", {{"halvane_app", Level::info}}},
      {"warn", {{"halvane_app", Level::warn}, {"halvane_app::detector", Level::warn}}},
      {"DEBUG", {{"halvane_app", Level::debug}}},
      {"trace", {{"x", Level::trace}}},
      {"error", {{"x", Level::err}}},
      {"off", {{"halvane_app", Level::off}}},
      {"warn,halvane_app::api=debug",
       {{"halvane_app", Level::warn},
        {"halvane_app::api", Level::debug},
        {"halvane_app::api::pool", Level::debug},
        {"halvane_app::commands", Level::warn}}},
      // A target covers the targets below it, not those that merely share its first letters.
      {"halvane_app=debug",
       {{"halvane_app", Level::debug},
        {"halvane_app::api", Level::debug},
        {"halvane_application", Level::info},
        {"halvane", Level::info},
        {"other", Level::info}}},
      // The most specific target wins, whatever the order of the items.
      {"halvane_app::api=trace,halvane_app=warn",
       {{"halvane_app::api", Level::trace},
        {"halvane_app::detector", Level::warn},
        {"halvane_app", Level::warn}}},
      {"halvane_app::api=off,error", {{"halvane_app::api", Level::off}, {"x", Level::err}}},
      {" warn , halvane_app::api = Debug ,",
       {{"halvane_app::api", Level::debug}, {"x", Level::warn}}},
      {"halvane_app=debug,halvane_app=error", {{"halvane_app", Level::err}}},
  };
  // ASSERT ends the whole test at the first text that fails to parse, naming the text and its
  // error.
  for (const auto& [text, levels] : cases) {
    auto filter = parse_filter(text);
    ASSERT_TRUE(filter) << text << ": " << filter.error();
    for (const auto& [target, level] : levels) {
      EXPECT_EQ(filter->level_for(target), level) << text << " for " << target;
    }
  }
}

TEST(LogFilter, ErrorsNameTheItem) {
  // Two bare levels are refused, although two items for the same target are accepted, the last
  // winning.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"verbose", "unknown level \"verbose\""},
      {"warn,loud", "unknown level \"loud\""},
      {"halvane_app=loud", "unknown level \"loud\" for target \"halvane_app\""},
      {"halvane_app=", "unknown level \"\" for target \"halvane_app\""},
      {"halvane_app=debug=x", "unknown level \"debug=x\" for target \"halvane_app\""},
      {"=debug", "no target before \"=\" in \"=debug\""},
      {"warn,info", "more than one default level"},
  };
  for (const auto& [text, error] : cases) {
    auto filter = parse_filter(text);
    ASSERT_FALSE(filter) << text;
    EXPECT_EQ(filter.error(), error) << text;
  }
}

}  // namespace
