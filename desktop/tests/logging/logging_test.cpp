/*
 * Checks the logging setup. init_logging takes a filter and a style, or reads HALVANE_LOG and
 * HALVANE_LOG_STYLE when called with no arguments; a bad value in either falls back to info or
 * auto with one warning. logger(target) gives a logger whose records pass the current filter,
 * whatever its creation time. RecordCapture collects the records written while it exists.
 * log_start_record writes kStartRecord at info, so it appears only when the filter lets info
 * through. The last test reads standard error for the line layout, which has colour escapes under
 * the always style.
 */
#include "logging/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using halvane_app::logging::enabled;
using halvane_app::logging::init_logging;
using halvane_app::logging::Level;
using halvane_app::logging::log_start_record;
using halvane_app::logging::logger;
using halvane_app::logging::Record;
using halvane_app::logging::RecordCapture;

// The record each start writes first; the start-up tests check the same record.
const Record kStartRecord{Level::info, "halvane_app", "Halvane Desktop starting..."};

TEST(Logging, StartRecordWithTheDefaultFilter) {
  // With neither filter nor style given, halvane_app targets log at info but not debug.
  init_logging(std::nullopt, std::nullopt);
  RecordCapture capture;
  log_start_record();
  EXPECT_EQ(capture.records(), std::vector<Record>{kStartRecord});
  EXPECT_TRUE(enabled("halvane_app::api", Level::info));
  EXPECT_FALSE(enabled("halvane_app::api", Level::debug));
}

TEST(Logging, AFilterAboveInfoDropsTheStartRecord) {
  init_logging("warn", std::nullopt);
  RecordCapture capture;
  log_start_record();
  // The warn passes while the start record before it is dropped.
  logger("halvane_app::detector")->warn("SSE stream error: {}", "reset");
  EXPECT_EQ(
      capture.records(),
      (std::vector<Record>{{Level::warn, "halvane_app::detector", "SSE stream error: reset"}}));
  EXPECT_FALSE(enabled("halvane_app", Level::info));
}

TEST(Logging, TargetsFollowTheFilterAndTheirParents) {
  // A logger made before init_logging still follows the new filter.
  const auto api = logger("halvane_app::api");  // created before the filter changes
  // api::pool inherits api's debug, and commands falls back to the warn default, so its info
  // record is dropped.
  init_logging("warn,halvane_app::api=debug", "never");
  RecordCapture capture;
  api->debug("POST {} -> {} {}", "/api/pause", 200, "{}");
  logger("halvane_app::api::pool")->debug("reused");
  logger("halvane_app::commands")->info("pause_box requested");
  logger("halvane_app::commands")->warn("kept");
  EXPECT_EQ(capture.records(), (std::vector<Record>{
                                   {Level::debug, "halvane_app::api", "POST /api/pause -> 200 {}"},
                                   {Level::debug, "halvane_app::api::pool", "reused"},
                                   {Level::warn, "halvane_app::commands", "kept"},
                               }));
}

TEST(Logging, ABadFilterFallsBackToInfoWithOneWarning) {
  // The capture is made first so that it catches the warning init_logging itself writes.
  RecordCapture capture;
  init_logging("halvane_app=loud", std::nullopt);
  log_start_record();
  // Dropped, since the fallback filter is info.
  logger("halvane_app")->debug("hidden");
  EXPECT_EQ(capture.records(),
            (std::vector<Record>{
                {Level::warn, "halvane_app::logging",
                 "HALVANE_LOG \"halvane_app=loud\" is not a valid filter (unknown level \"loud\" "
                 "for target \"halvane_app\"); using \"info\""},
                kStartRecord,
            }));
}

TEST(Logging, ABadStyleFallsBackToAutoWithOneWarning) {
  struct Case {
    std::string value;
    std::string shown;  // a line feed in it can't break the warning's line
  };
  // The second value holds a line feed, which the warning shows as a backslash and n.
  const Case cases[] = {
      {"sometimes", "sometimes"},
      {"auto\n[2026-01-01T00:00:00Z WARN  halvane_app] forged",
       "auto\\n[2026-01-01T00:00:00Z WARN  halvane_app] forged"},
  };
  for (const auto& c : cases) {
    // A fresh capture each time, so each call must write exactly one warning.
    RecordCapture capture;
    init_logging(std::nullopt, c.value);
    EXPECT_EQ(capture.records(), (std::vector<Record>{{Level::warn, "halvane_app::logging",
                                                       "HALVANE_LOG_STYLE \"" + c.shown +
                                                           "\" is not auto, always or never; "
                                                           "using \"auto\""}}));
  }
}

TEST(Logging, ReadsTheEnvironment) {
  ASSERT_EQ(setenv("HALVANE_LOG", "error,halvane_app::detector=debug", 1), 0);
  ASSERT_EQ(setenv("HALVANE_LOG_STYLE", "never", 1), 0);
  // With no arguments, init_logging reads the variables just set.
  init_logging();
  EXPECT_FALSE(enabled("halvane_app", Level::warn));
  EXPECT_TRUE(enabled("halvane_app::detector", Level::debug));

  ASSERT_EQ(unsetenv("HALVANE_LOG"), 0);
  ASSERT_EQ(unsetenv("HALVANE_LOG_STYLE"), 0);
  // With both variables removed, the defaults come back.
  init_logging();
  EXPECT_TRUE(enabled("halvane_app", Level::info));
  EXPECT_FALSE(enabled("halvane_app", Level::debug));
}

TEST(Logging, RecordsGoToStandardError) {
  testing::internal::CaptureStderr();
  init_logging(std::nullopt, "never");
  log_start_record();
  logger("halvane_app::api")->warn("careful");
  const std::string written = testing::internal::GetCapturedStderr();
  // A UTC timestamp ending in Z, the level padded to five characters, then the target in brackets.
  EXPECT_THAT(written, testing::MatchesRegex(
                           "\\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z INFO  "
                           "halvane_app\\] Halvane Desktop starting\\.\\.\\.\n"
                           "\\[[^]]*Z WARN  halvane_app::api\\] careful\n"));

  testing::internal::CaptureStderr();
  // "always" writes ANSI escapes even though standard error is being captured here.
  init_logging(std::nullopt, "always");
  log_start_record();
  const std::string coloured = testing::internal::GetCapturedStderr();
  EXPECT_THAT(coloured, testing::HasSubstr("\x1b["));
  EXPECT_THAT(coloured, testing::HasSubstr("halvane_app] Halvane Desktop starting...\n"));
}

}  // namespace
