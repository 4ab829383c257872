// The road of a call once it has passed the origin check: the program's handler, the permission
// check of built-ins, the built-ins of the shell's core and those of plugins.
#include "shell/builtins.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fakes.hpp"
#include "shell/opener.hpp"

namespace {

using halvane::Result;
using halvane::command::Answer;
using halvane::command::Arguments;
using halvane::command::Bytes;
using halvane::command::CommandCall;
using halvane::command::ManagedObjects;
using halvane::command::Responder;
using namespace halvane::shell;
using halvane::shell::testing::FakeApp;
using halvane::shell::testing::FakeAuthority;
using nlohmann::json;

// A plugin that answers with the command part it was given.
class EchoPlugin : public Plugin {
 public:
  // The module name routes every "demo:<command>" call here; for "demo:run" the command part is
  // "run".
  std::string_view module() const override { return "demo"; }
  Result<void> setup(PluginSetup&) override { return {}; }
  void invoke(const BuiltinCall& call) override {
    // resolve takes JSON text, so the command part is sent back as a JSON string.
    call.responder.resolve(json(std::string(call.command)).dump());
  }
};

class Routing : public ::testing::Test {
 protected:
  Routing() {
    plugins_.push_back(std::make_unique<EchoPlugin>());
    // The handler claims only "get_status"; returning false for any other name makes routing
    // answer "not found".
    handler_ = [this](CommandCall& call) {
      if (call.name != "get_status") return false;
      handled_arguments_ = std::get<json>(call.arguments);
      call.responder.resolve(R"({"paused":false})");
      return true;
    };
  }

  // The window label serves as both window and web view label, and the origin is the application's
  // own page, so each call has already passed the origin check.
  Answer call(const std::string& name, Arguments arguments = json::object(),
              std::string_view window = "main") {
    // The responder stores the answer in a local, so the answer must arrive before route_call
    // returns.
    std::optional<Answer> answer;
    const CallOrigin origin{window, window, true, "halvane://localhost/"};
    route_call(CallRoute{app_, events_, authority_, plugins_, handler_, nullptr},
               CallMessage{name, std::move(arguments)}, origin,
               Responder([&](Answer a) { answer = std::move(a); }));
    // EXPECT rather than ASSERT, so a missing answer still returns a default Answer and the
    // caller's comparison fails too.
    EXPECT_TRUE(answer) << name << " was not answered";
    return answer.value_or(Answer{});
  }

  // Answers carry JSON text: a resolved value is dumped, and a rejection is its message dumped as
  // a JSON string.
  static Answer resolved(const json& value) { return Answer{true, value.dump()}; }
  static Answer rejected(const std::string& text) { return Answer{false, json(text).dump()}; }

  FakeApp app_;
  EventRegistry events_;
  // The first list grants built-ins by full name: window:set_title and app:identifier are missing
  // so they fail the ACL, while menu:new is granted but carried out by nobody. The second list is
  // the scope that URL checks are made against.
  FakeAuthority authority_{
      {"app:version", "app:name", "app:shell_version", "event:listen", "event:unlisten",
       "event:emit", "window:title", "window:inner_size", "window:is_resizable",
       "webview:list", "path:join", "path:basename", "menu:new", "demo:run"},
      {"https://"}};
  std::vector<std::unique_ptr<Plugin>> plugins_;
  halvane::command::CommandHandler handler_;
  json handled_arguments_;
};

TEST_F(Routing, ProgramCommandsGoToTheHandlerWithoutThePermissionTable) {
  // The handler receives the arguments unchanged.
  EXPECT_EQ(call("get_status", json{{"state", 1}}), resolved({{"paused", false}}));
  EXPECT_EQ(handled_arguments_, json({{"state", 1}}));
  // Program commands match exactly: a change of case, a trailing space or an empty name is not
  // found.
  for (const char* name : {"Get_status", "get_status ", "", "scan_wifi"}) {
    EXPECT_EQ(call(name), rejected(std::string("Command ") + name + " not found")) << name;
  }
  // With no handler, even get_status is not found.
  handler_ = nullptr;
  EXPECT_EQ(call("get_status"), rejected("Command get_status not found"));
}

TEST_F(Routing, BuiltinsAreCheckedThenCarriedOutOrNamedUnsupported) {
  EXPECT_EQ(call("app:version"), resolved("1.0.0"));
  EXPECT_EQ(call("app:name"), resolved("Halvane"));
  EXPECT_EQ(call("app:shell_version"), resolved(std::string(kShellVersion)));
  EXPECT_EQ(call("demo:run"), resolved("run")) << "a plugin's module";
  // A granted built-in that neither the core nor any plugin carries out is "not supported", which
  // differs from being refused by the ACL.
  EXPECT_EQ(call("menu:new"), rejected("Command menu:new is not supported by this shell"));
  // Not granted, whether or not the shell knows the command; and any other window is refused.
  EXPECT_EQ(call("window:set_title", json{{"title", "x"}}),
            rejected("Command window:set_title not allowed by ACL"));
  // The permission check comes first, so a command missing from the list is refused whether or not
  // the shell knows it.
  EXPECT_EQ(call("app:identifier"), rejected("Command app:identifier not allowed by ACL"));
  EXPECT_EQ(call("App:version"), rejected("Command App:version not allowed by ACL"));
  // The same granted command from the web view "second" is refused, so a grant depends on the
  // calling window as well as on the name.
  EXPECT_EQ(call("app:version", json::object(), "second"),
            rejected("Command app:version not allowed by ACL"));
}

TEST_F(Routing, EventSubscriptionsBelongToTheCallingWebView) {
  const Answer first = call("event:listen", json{{"event", "status-updated"}});
  ASSERT_TRUE(first.resolved) << first.json;
  // listen resolves with the subscription's numeric id, which unlisten needs.
  const unsigned id = json::parse(first.json).get<unsigned>();
  ASSERT_EQ(events_.targets("status-updated").size(), 1u);
  EXPECT_EQ(events_.targets("status-updated")[0].webview, "main");

  EXPECT_EQ(call("event:unlisten", json{{"event", "status-updated"}, {"id", id}}),
            resolved(nullptr));
  EXPECT_TRUE(events_.targets("status-updated").empty());

  // Argument errors read "invalid args `<key>` for command `<name>`: <reason>".
  EXPECT_EQ(call("event:listen", json{{"event", "bad name"}}),
            rejected("invalid args `event` for command `event:listen`: Event name must include "
                     "only alphanumeric characters, `-`, `/`, `:` and `_`"));
  EXPECT_EQ(call("event:listen", json::object()),
            rejected("invalid args `event` for command `event:listen`: command event:listen "
                     "missing required key event"));
  // A bytes payload has no keys, so any command needing a named argument rejects it.
  EXPECT_EQ(call("event:listen", Bytes{1, 2}),
            rejected("invalid args `event` for command `event:listen`: command event:listen "
                     "expected a value for key event but the IPC call used a bytes payload"));
  // The id must fit an unsigned 32-bit integer: a negative number and a numeric string are both
  // refused.
  EXPECT_EQ(call("event:unlisten", json{{"event", "x"}, {"id", -1}}),
            rejected("invalid args `id` for command `event:unlisten`: invalid value: integer "
                     "`-1`, expected a u32"));
  EXPECT_EQ(call("event:unlisten", json{{"event", "x"}, {"id", "1"}}),
            rejected("invalid args `id` for command `event:unlisten`: invalid type: string "
                     "\"1\", expected a u32"));
}

TEST_F(Routing, EmitPassesThePayloadOn) {
  EXPECT_EQ(call("event:emit", json{{"event", "ping"}, {"payload", {{"n", 1}}}}),
            resolved(nullptr));
  EXPECT_EQ(call("event:emit", json{{"event", "ping"}}), resolved(nullptr));
  ASSERT_EQ(app_.emitted.size(), 2u);
  // Each emit is recorded as target, event name and payload text; "*" is the target here, and a
  // missing payload is sent as JSON null.
  EXPECT_EQ(app_.emitted[0], (std::array<std::string, 3>{"*", "ping", R"({"n":1})"}));
  EXPECT_EQ(app_.emitted[1][2], "null");
}

TEST_F(Routing, WindowQueriesDefaultToTheCallersWindow) {
  // Without a label the caller's window, "main", is asked; the fake answers "title of <label>".
  EXPECT_EQ(call("window:title"), resolved("title of main"));
  EXPECT_EQ(call("window:title", json{{"label", "second"}}), resolved("title of second"));
  EXPECT_EQ(call("window:title", json{{"label", "gone"}}), rejected("window `gone` not found"));
  // nlohmann::json keeps object keys sorted, so height comes before width whatever order the shell
  // builds them in.
  EXPECT_EQ(call("window:inner_size"), resolved({{"height", 680}, {"width", 480}}));
  EXPECT_EQ(call("window:is_resizable"), resolved(false));
  EXPECT_EQ(call("webview:list"),
            resolved(json::array({{{"label", "main"}, {"windowLabel", "main"}},
                                  {{"label", "second"}, {"windowLabel", "second"}}})));
  // The ".." is resolved against the name before it: /usr/lib/.. is /usr, then share is added.
  EXPECT_EQ(call("path:join", json{{"paths", {"/usr", "lib", "..", "share"}}}),
            resolved("/usr/share"));
  // The given ext is cut from the end of the last name.
  EXPECT_EQ(call("path:basename", json{{"path", "/a/b.txt"}, {"ext", ".txt"}}), resolved("b"));
  EXPECT_EQ(call("path:join", json{{"paths", {"a", 1}}}),
            rejected("invalid args `paths` for command `path:join`: invalid type: integer `1`, "
                     "expected a string"));
}

TEST(Opener, OpensOnlyWebMailAndTelephoneAddressesInItsScope) {
  // Every address allowed here starts with one of the scope's entries; file, javascript, ftp, a
  // bare path and an empty address do not.
  FakeAuthority scope({}, {"mailto:", "tel:", "http://", "https://"});
  FakeAuthority everything({}, {""});
  const std::pair<const char*, bool> cases[] = {
      {"https://bridges.example/options", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+33123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/home/user/file.txt", false},
      {"ftp://example.org", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(static_cast<bool>(check_open_url(url, scope)), allowed) << url;
  }
  // Even a scope that allows everything doesn't make a file address openable.
  EXPECT_FALSE(check_open_url("file:///etc/passwd", everything));
  EXPECT_EQ(check_open_url("file:///x", scope).error(), "Not allowed to open url file:///x");
}

TEST(Opener, PluginLaunchesWhatItMayAndNothingElse) {
  std::vector<std::string> launched;
  Result<void> launch_result;
  // The launcher records each address it is handed and returns launch_result, which starts as
  // success.
  auto plugin = make_opener_plugin(true, [&](const std::string& url) -> Result<void> {
    launched.push_back(url);
    return launch_result;
  });
  FakeAuthority authority({}, {"https://"});
  FakeApp app;
  auto open = [&](json arguments) {
    std::optional<Answer> answer;
    Responder responder([&](Answer a) { answer = std::move(a); });
    const Arguments args = std::move(arguments);
    const CallOrigin origin{"main", "main", true, "halvane://localhost/"};
    plugin->invoke(
        BuiltinCall{"opener:open_url", "open_url", args, origin, authority, app, responder});
    return answer.value_or(Answer{});
  };

  EXPECT_EQ(open({{"url", "https://bridges.example/"}}), (Answer{true, "null"}));
  EXPECT_EQ(open({{"url", "file:///etc/passwd"}}),
            (Answer{false, json("Not allowed to open url file:///etc/passwd").dump()}));
  // An extra "with" argument or a missing url is refused before launching: only the first address
  // reaches the launcher.
  EXPECT_FALSE(open({{"url", "https://x.example/"}, {"with", "/bin/sh"}}).resolved);
  EXPECT_FALSE(open(json::object()).resolved);
  EXPECT_EQ(launched, std::vector<std::string>{"https://bridges.example/"});

  // A failing launcher's message becomes the rejection text unchanged.
  launch_result = halvane::fail("Failed to open https://y.example/: no handler");
  EXPECT_EQ(open({{"url", "https://y.example/"}}),
            (Answer{false, json("Failed to open https://y.example/: no handler").dump()}));

  // The plugin switches the bridge's link-click handling on.
  AppConfig config;
  PackageInfo package;
  ManagedObjects managed;
  BridgeOptions bridge;
  PluginSetup setup{config, package, managed, bridge};
  ASSERT_TRUE(plugin->setup(setup));
  // Setup is what sets open_links; the autostart test checks that its own plugin leaves it off.
  EXPECT_TRUE(bridge.open_links);
}

}  // namespace
