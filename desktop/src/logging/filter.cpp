/*
 * Parses the log filter text and gives the level for a target. parse_filter splits the text at
 * commas, trims each item and fills a Filter with the one bare level as its default and each
 * target=level pair through set_target; level_for then takes the level of the longest stored
 * target that covers the asked one, or the default.
 */
#include "logging/filter.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace halvane_app::logging {

namespace {

std::string_view trim(std::string_view text) {
  // Only these four characters count as white space; any other byte stays part of the item.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Lowers only ASCII A to Z, so "DEBUG" and "Debug" both match "debug".
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<Level> parse_level(std::string_view name) {
  // The word "error" maps to spdlog's err level; spdlog's critical level has no name in the
  // filter.
  static constexpr std::array<std::pair<std::string_view, Level>, 6> kLevels = {{
      {"trace", Level::trace},
      {"debug", Level::debug},
      {"info", Level::info},
      {"warn", Level::warn},
      {"error", Level::err},
      {"off", Level::off},
  }};
  for (const auto& [text, level] : kLevels) {
    if (equals_ignoring_case(name, text)) return level;
  }
  return std::nullopt;
}

// `target` itself, or a target below it ("halvane_app" covers "halvane_app::api").
bool covers(std::string_view item, std::string_view target) {
  // Same length means equal or nothing: "halvane_app" covers itself but not "halvane_apx".
  if (target.size() == item.size()) return target == item;
  // A longer target must start with the item followed by "::", so "halvane_app" covers
  // "halvane_app::api" but not "halvane_appx".
  return target.size() > item.size() + 1 && target.substr(0, item.size()) == item &&
         target.substr(item.size(), 2) == "::";
}

}  // namespace

void Filter::set_target(std::string target, Level level) {
  // A repeated target keeps its place and takes the later level: "a=debug,a=warn" leaves a at
  // warn.
  for (auto& [name, existing] : targets_) {
    if (name == target) {
      existing = level;
      return;
    }
  }
  targets_.emplace_back(std::move(target), level);
}

Level Filter::level_for(std::string_view target) const {
  Level level = default_level_;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [name, item_level] : targets_) {
    // With "halvane_app=debug" and "halvane_app::api=warn", the target "halvane_app::api::x" is
    // covered by both and takes warn, the longer name.
    if (covers(name, target) && (!matched || name.size() > best)) {
      level = item_level;
      best = name.size();
      matched = true;
    }
  }
  return level;
}

halvane::Result<Filter, std::string> parse_filter(std::string_view text) {
  Filter filter;
  bool has_default = false;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        const auto level = parse_level(item);
        if (!level) return halvane::fail("unknown level \"" + std::string(item) + "\"");
        if (has_default) return halvane::fail(std::string("more than one default level"));
        has_default = true;
        filter.set_default_level(*level);
      } else {
        const std::string_view target = trim(item.substr(0, equals));
        const std::string_view level_name = trim(item.substr(equals + 1));
        if (target.empty()) {
          return halvane::fail("no target before \"=\" in \"" + std::string(item) + "\"");
        }
        const auto level = parse_level(level_name);
        if (!level) {
          return halvane::fail("unknown level \"" + std::string(level_name) + "\" for target \"" +
                               std::string(target) + "\"");
        }
        filter.set_target(std::string(target), *level);
      }
    }
    // Empty items between commas are skipped, so ",,warn," parses as warn.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

}  // namespace halvane_app::logging
