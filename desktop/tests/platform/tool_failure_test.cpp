#include "platform/tool_failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using halvane::platform::ProcessOutput;
using halvane::platform::tool_failure;

TEST(ToolFailure, IsTheToolsFirstWordsOrHowItEnded) {
  struct Case {
    ProcessOutput output;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {{0, "done\n", "a warning\n"}, std::nullopt},
      {{1, "", "\n \t\r\n  first line  \r\nsecond line\n"}, "first line"},
      // Standard error comes first; standard output, where some tools write their errors, next.
      {{1, "The requested operation requires elevation.\r\n", "stderr says\n"}, "stderr says"},
      {{1, "\r\nThe requested operation requires elevation (Run as administrator).\r\n", " \n"},
       "The requested operation requires elevation (Run as administrator)."},
      {{2, "", "no line end"}, "no line end"},
      {{7, "", ""}, "tool exited with status 7"},
      {{std::nullopt, "", ""}, "tool was ended by a signal"},
      // Bytes of another code page (CP 850's "Accès refusé") can't go to the page as they are:
      // each becomes a replacement character, the rest of the line stays.
      {{5, "", "Acc\x8As refus\x82.\r\n"}, "Acc\xEF\xBF\xBDs refus\xEF\xBF\xBD."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_failure("tool", c.output), c.failure) << c.output.standard_error;
  }
}

}  // namespace
