// The program's compiled-in capability: which built-in commands the page may call.
#include <gtest/gtest.h>

#include <map>

#include "config/compiled_config.hpp"
#include "permissions/capability.hpp"

namespace halvane::permissions {
namespace {

// Parses the capability compiled into the program. Every test below starts from it, so the counts
// here follow that JSON.
PermissionTable program_table() {
  auto table = parse_capability(halvane_app::config::permissions_json());
  EXPECT_TRUE(table) << table.error();
  return std::move(table).value();
}

// The main window's own local page, with the address it is loaded from.
const shell::CallOrigin kMainPage{"main", "main", true, "halvane://localhost/"};

// Groups allowed commands by the text before the first ':'. A name without ':' would count under
// its whole text, since substr with npos takes everything. The expected counts add up to the 113
// checked after. Every grant is single, local, for window "main" only, with no web view and no
// command scope, so the opener's limits come from its module scope alone.
TEST(ProgramPermissions, GrantsTheDefaultSetOfEveryModule) {
  const auto table = program_table();
  std::map<std::string, int> per_module;
  for (const auto& name : table.allowed_commands()) ++per_module[name.substr(0, name.find(':'))];
  const std::map<std::string, int> expected = {
      {"app", 7},           {"event", 4},     {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1},     {"tray", 11},     {"webview", 4}, {"window", 26}, {"opener", 2},
      {"notification", 16}, {"autostart", 3}, {"updater", 4},
  };
  EXPECT_EQ(per_module, expected);
  EXPECT_EQ(table.allowed_commands().size(), 113u);
  EXPECT_TRUE(table.denied().empty());
  EXPECT_TRUE(table.command_scopes().empty());
  ASSERT_EQ(table.module_scopes().size(), 1u);
  EXPECT_TRUE(table.module_scopes().contains("opener"));
  for (const auto& [name, grants] : table.allowed()) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].context.local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope);
  }
}

// Command names must match exactly, so a wrong case, an empty command part or an empty name is
// refused. The window label must be "main" exactly, as "main-2" shows. A page that isn't local is
// refused even when it claims the local address.
TEST(ProgramPermissions, AnswersOnlyTheMainWindowsOwnPage) {
  const auto table = program_table();
  // What the page itself calls.
  for (auto command : {"event:listen", "event:unlisten", "opener:open_url", "autostart:enable",
                       "autostart:disable", "autostart:is_enabled"}) {
    EXPECT_TRUE(table.allows(command, kMainPage)) << command;
  }
  struct Case {
    const char* command;
    shell::CallOrigin origin;
  };
  const Case refused[] = {
      // Not granted: nothing moves, resizes, retitles or closes the window; files don't open.
      {"window:set_title", kMainPage},
      {"window:set_size", kMainPage},
      {"window:close", kMainPage},
      {"opener:open_path", kMainPage},
      {"shell:execute", kMainPage},
      {"Event:listen", kMainPage},
      {"event:", kMainPage},
      {"", kMainPage},
      // Another window, or a page from elsewhere, gets nothing.
      {"event:listen", {"settings", "settings", true, ""}},
      {"event:listen", {"main-2", "main", true, ""}},
      {"event:listen", {"main", "main", false, "https://evil.example/"}},
      {"autostart:enable", {"main", "main", false, "halvane://localhost/"}},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(table.allows(c.command, c.origin))
        << c.command << " from " << c.origin.window_label
        << (c.origin.local ? " local" : " remote");
  }
}

// http, https, mailto and tel addresses pass, while files, bare paths, javascript and ftp don't.
// The match is on the text as given, so an upper-case scheme, a leading space or a scheme with
// nothing after it fails.
TEST(ProgramPermissions, TheOpenerOpensWebAndMailAddressesOnly) {
  const auto table = program_table();
  const std::pair<std::string_view, bool> cases[] = {
      {"https://bridges.torproject.org/options", true},
      {"http://example.org", true},
      {"mailto:help@halvane.example", true},
      {"tel:+33100000000", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"HTTPS://example.org", false},  // patterns are compared as written
      {" https://example.org", false},
      {"https:", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) EXPECT_EQ(table.opener_allows(url), opens) << url;
}

}  // namespace
}  // namespace halvane::permissions
