// Log records of the program: one spdlog logger per target (the module path, such as
// "halvane_app::api"), all writing to standard error as
//   [2025-01-31T09:15:02Z INFO  halvane_app] Halvane Desktop starting...
// (time in UTC, level padded to five letters, target, message).
//
// HALVANE_LOG is the filter (see filter.hpp; unset means "info"). HALVANE_LOG_STYLE is the
// colour: "auto" (also when unset: colour only on a terminal), "always" or "never". A value
// that doesn't parse falls back to the default with one warning record on the target
// "halvane_app::logging"; logging never stops the program.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "logging/filter.hpp"

namespace halvane_app::logging {

inline constexpr const char* kFilterVariable = "HALVANE_LOG";
inline constexpr const char* kStyleVariable = "HALVANE_LOG_STYLE";

enum class ColorStyle { automatic, always, never };

halvane::Result<ColorStyle, std::string> parse_color_style(std::string_view text);

// Reads both variables and installs the result. Call once at start, before other threads log.
void init_logging();
// The same from given texts (nothing = the variable is unset); for tests too.
void init_logging(std::optional<std::string_view> filter, std::optional<std::string_view> style);

// The logger of `target`, created on first use with the filter in force. Loggers created
// before an init_logging call follow the filter it installs.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Whether records of `level` for `target` pass the filter.
bool enabled(std::string_view target, Level level);

// The program's first record: "Halvane Desktop starting..." at info on "halvane_app".
void log_start_record();

// One record as a capture saw it.
struct Record {
  Level level = Level::info;
  std::string target;
  std::string message;

  bool operator==(const Record&) const = default;
};

class CaptureSink;

// Collects every record that passes the filter, from its creation to its destruction, so that
// tests can assert exact records, levels and targets.
class RecordCapture {
 public:
  RecordCapture();
  ~RecordCapture();
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<Record> records() const;

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace halvane_app::logging
