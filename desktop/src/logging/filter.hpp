// The log filter: which records pass, by level and target.
//
// Syntax (the value of HALVANE_LOG): a level, or a comma list of `target=level` items with at
// most one bare level among them, the default for every other target. Levels: trace, debug,
// info, warn, error, off (any letter case). White space around items and around `=` is ignored.
// A target item covers that target and the ones below it (`halvane_app=debug` covers
// `halvane_app::api`); the longest matching target wins. Without a bare level the default is
// info. Example: "warn,halvane_app::api=debug".
#pragma once

#include <spdlog/common.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace halvane_app::logging {

using Level = spdlog::level::level_enum;

class Filter {
 public:
  Filter() = default;  // info for every target
  explicit Filter(Level default_level) : default_level_(default_level) {}

  void set_default_level(Level level) { default_level_ = level; }
  void set_target(std::string target, Level level);
  // The level from which records of `target` pass.
  Level level_for(std::string_view target) const;
  Level default_level() const { return default_level_; }

 private:
  Level default_level_ = Level::info;
  std::vector<std::pair<std::string, Level>> targets_;
};

// An empty text (or only white space and commas) is the default filter. Errors name the item
// that doesn't parse.
halvane::Result<Filter, std::string> parse_filter(std::string_view text);

}  // namespace halvane_app::logging
