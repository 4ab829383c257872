/*
 * Checks how windows_command_line writes a program and its arguments as one Windows command line.
 * Plain words are joined by single blanks. Empty arguments, and those holding blanks, tabs, line
 * breaks or quotes, are quoted, and backslashes are doubled where they come before a quote. A
 * program name or argument that no command line can carry gives nullopt.
 */
#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

namespace {

using halvane::platform::windows_command_line;

TEST(WindowsCommandLine, PlainArgumentsAreJoinedByBlanks) {
  EXPECT_EQ(windows_command_line("netsh", {"advfirewall", "firewall", "delete", "rule",
                                           "name=Halvane-KillSwitch-Allow"}),
            "netsh advfirewall firewall delete rule name=Halvane-KillSwitch-Allow");
  EXPECT_EQ(windows_command_line("ipconfig", {}), "ipconfig");
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\tool.exe)", {R"(C:\dir\)"}),
            R"("C:\Program Files\tool.exe" C:\dir\)");
}

TEST(WindowsCommandLine, QuotesWhatWouldOtherwiseBeSplitOrLost) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // Worked case: in a\\"b, the two backslashes before the quote become four, the quote becomes \",
  // and the whole is quoted: "a\\\\\"b". Backslashes that come before no quote stay as they are.
  const Case cases[] = {
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(\")", R"("\\\"")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(ends with\)", R"("ends with\\")"},
      {R"(back\slash)", R"(back\slash)"},
      {R"(trailing\\)", R"(trailing\\)"},
      {"caf\xC3\xA9;a|b&c%PATH%", "caf\xC3\xA9;a|b&c%PATH%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_command_line("p", {c.argument}), "p " + c.written) << c.argument;
  }
}

// An empty program, a quote inside the program name, and a NUL inside an argument (the 10-byte
// string) are each refused.
TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_EQ(windows_command_line("", {}), std::nullopt);
  EXPECT_EQ(windows_command_line(R"(odd"name)", {}), std::nullopt);
  EXPECT_EQ(windows_command_line("p", {"fine", std::string("nul\0inside", 10)}), std::nullopt);
}

}  // namespace
