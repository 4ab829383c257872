// The permission table's rules and the reading of its JSON form, on small capabilities.
#include <gtest/gtest.h>

#include "permissions/capability.hpp"
#include "permissions/glob.hpp"

namespace halvane::permissions {
namespace {

// Only '*' is special. The match is case-sensitive and must cover the whole text. A star may match
// nothing, so "a*b" fits "ab" and "a**" fits "a". An empty pattern fits only empty text. The last
// case has eight stars and a text with no 'b', so a matcher that retried every split of every star
// would take exponential time.
TEST(Glob, StarStandsForAnyRunOfCharacters) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"ma*", "main", true},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "aXbYc", true},
      {"a*b", "ab", true},
      {"a*b", "abc", false},
      {"*b", "abab", true},
      {"", "", true},
      {"", "a", false},
      {"a**", "a", true},
      {"mailto:*", "mailto:", true},
      {"https://*", "https:/", false},
      // Many stars over a long text that doesn't match: must finish quickly.
      {"*a*a*a*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

// Expects the JSON to be accepted and returns the table. A refusal is recorded as a test failure
// together with its error text.
PermissionTable parse(std::string_view json) {
  auto table = parse_capability(json);
  EXPECT_TRUE(table) << table.error();
  return std::move(table).value();
}

// Window labels are globs, so "tool-*" admits "tool-colours" but not "toolbox". "title" is both
// allowed and denied, and the deny wins, while "is_visible" is only allowed. The origin braces
// hold a window label, a web view label, whether the page is local, and its address.
TEST(PermissionTable, ADenyingGrantOverridesAnAllowingOne) {
  const auto table = parse(R"({
    "windows": ["main", "tool-*"],
    "allow": {"window": ["title", "is_visible"]},
    "deny": {"window": ["title"]}
  })");
  EXPECT_FALSE(table.allows("window:title", {"main", "", true, ""}));
  EXPECT_TRUE(table.allows("window:is_visible", {"main", "", true, ""}));
  EXPECT_TRUE(table.allows("window:is_visible", {"tool-colours", "", true, ""}));
  EXPECT_FALSE(table.allows("window:is_visible", {"toolbox", "", true, ""}));
}

// A remote context makes a grant answer only non-local calls whose address fits one of its
// patterns. The same address marked local is refused. A grant listing only web views matches on
// the web view label whatever the window, so a window that happens to be labelled "panel" gets
// nothing.
TEST(PermissionTable, RemoteAndWebViewGrantsMatchTheirOwnCalls) {
  const auto remote = parse(R"({
    "context": {"remote": ["https://*.halvane.example/*"]},
    "windows": ["main"],
    "allow": {"event": ["listen"]}
  })");
  EXPECT_TRUE(remote.allows("event:listen", {"main", "", false, "https://app.halvane.example/x"}));
  EXPECT_FALSE(remote.allows("event:listen", {"main", "", false, "https://evil.example/x"}));
  EXPECT_FALSE(remote.allows("event:listen", {"main", "", true, "https://app.halvane.example/x"}));

  const auto by_webview = parse(R"({"webviews": ["panel"], "allow": {"event": ["emit"]}})");
  EXPECT_TRUE(by_webview.allows("event:emit", {"any-window", "panel", true, ""}));
  EXPECT_FALSE(by_webview.allows("event:emit", {"panel", "other", true, ""}));
}

// scope_of joins the allow entries of the opener's module scope with those of the command scope
// named by the grant, one each, giving 2. The module's deny on evil.example beats its broad https
// allow. An address matching no allow, such as mailto, is refused.
TEST(PermissionTable, ScopesComeFromTheModuleAndFromTheGrants) {
  const auto table = parse(R"({
    "windows": ["main"],
    "allow": {"opener": [{"command": "open_url", "scope": "docs"}]},
    "command_scopes": {"docs": {"allow": [{"url": "https://docs.halvane.example/*"}]}},
    "module_scopes": {"opener": {"allow": [{"url": "https://*"}],
                                 "deny": [{"url": "https://evil.example/*"}]}}
  })");
  EXPECT_EQ(table.scope_of("opener:open_url").allow.size(), 2u);
  EXPECT_TRUE(table.opener_allows("https://docs.halvane.example/start"));
  EXPECT_TRUE(table.opener_allows("https://torproject.org"));
  EXPECT_FALSE(table.opener_allows("https://evil.example/page"));
  EXPECT_FALSE(table.opener_allows("mailto:a@b"));

  // With no scope at all the opener opens nothing.
  EXPECT_FALSE(parse(R"({"windows": ["main"], "allow": {"opener": ["open_url"]}})")
                   .opener_allows("https://torproject.org"));
}

// Each bad capability must be refused with an error containing the given fragment. find() checks
// only that the fragment is there, not the whole message. Several fragments carry the JSON path of
// the mistake, such as "allow.Event" or "module_scopes.opener.allow".
TEST(Capability, MistakesAreRefusedWithTheirPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"not json", "not well-formed JSON"},
      {"[]", "not a JSON object"},
      {R"({"windows": ["main"], "alow": {}})", "unknown key \"alow\""},
      {R"({"allow": {"event": ["listen"]}})", "no window and no web view"},
      {R"({"windows": ["main"], "allow": {"event": ["listen", "listen"]}})", "listed twice"},
      {R"({"windows": ["main"], "allow": {"Event": ["listen"]}})",
       "allow.Event: not a module name"},
      {R"({"windows": ["main"], "allow": {"event": ["lis ten"]}})", "not a command name"},
      {R"({"windows": ["main"], "allow": {"event": [3]}})", "command name or"},
      {R"({"windows": [""], "allow": {}})", "windows: every entry must be a non-empty text"},
      {R"({"windows": ["main"], "allow": {"opener": [{"command": "open_url", "scope": "x"}]}})",
       "names no scope"},
      {R"({"windows": ["main"], "module_scopes": {"opener": {"allow": ["https://*"]}}})",
       "module_scopes.opener.allow: every entry must be an object"},
      {R"({"windows": ["main"], "context": "remote"})", "context"},
      {R"({"windows": ["main"], "context": {"remote": []}})", "at least one address pattern"},
  };
  for (const auto& [json, reason] : cases) {
    auto table = parse_capability(json);
    ASSERT_FALSE(table) << json;
    EXPECT_NE(table.error().find(reason), std::string::npos) << table.error();
  }
}

}  // namespace
}  // namespace halvane::permissions
