// The fourteen box commands through the dispatcher, against the box simulator (what is sent,
// what is logged) and against a scripted server (what the page gets for every kind of reply).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.hpp"
#include "command_calls.hpp"
#include "commands/dispatcher.hpp"
#include "fake_programs.hpp"
#include "logging/logging.hpp"
#include "request_log.hpp"
#include "sim_harness.hpp"
#include "state/state.hpp"
#include "test_server.hpp"

namespace {

using halvane::command::Arguments;
using halvane::command::Bytes;
using halvane::command::ManagedObjects;
using halvane::testing::call_command;
using halvane::testing::CallOutcome;
using halvane::testing::LoggedRequest;
using halvane_app::api::ApiClient;
using nlohmann::json;
namespace logging = halvane_app::logging;

// Log target of the command handlers; Logs::of_commands keeps only records from it.
constexpr std::string_view kCommandsTarget = "halvane_app::commands";

// Builds the objects the dispatcher lends to commands: an ApiClient pointed at base_url and the
// detector state. If the HTTP client can't be built, this throws and the test ends before any
// call.
std::shared_ptr<const ManagedObjects> managed_for(std::string base_url) {
  auto client = halvane_app::api::build_http_client();
  if (!client) throw std::runtime_error(client.error());
  auto managed = std::make_shared<ManagedObjects>();
  managed->manage(std::make_shared<ApiClient>(ApiClient{std::move(base_url), *client}));
  managed->manage(halvane_app::state::make_detector_state());
  return managed;
}

std::string loopback(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// Every record passes while the test runs, and is captured.
class Logs {
 public:
  // Each case builds its own Logs, so records are captured per call. The destructor calls
  // init_logging again without a level once the case ends.
  Logs() { logging::init_logging("info", "never"); }
  ~Logs() { logging::init_logging(std::nullopt, "never"); }
  // Not copyable, since every copy's destructor would call init_logging again.
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  // Returns only the command records' messages and fails the test if any of them is at a level
  // other than info.
  std::vector<std::string> of_commands() const {
    std::vector<std::string> messages;
    for (const auto& record : capture_.records()) {
      if (record.target == kCommandsTarget) {
        EXPECT_EQ(record.level, logging::Level::info) << record.message;
        messages.push_back(record.message);
      }
    }
    return messages;
  }
  std::vector<logging::Record> all() const { return capture_.records(); }

 private:
  logging::RecordCapture capture_;
};

// A simulator with its request log, and the managed objects of a program that talks to it.
class WithSimulator : public ::testing::Test {
 protected:
  // The simulator always gets a request log in the scratch directory, after any caller options.
  // Declaration order matters: scratch_ comes before sim_, so the directory exists when the
  // simulator starts, and managed_ is built last from the simulator's API port.
  explicit WithSimulator(std::vector<std::string> options = {})
      : sim_(with_log(std::move(options), log_file())),
        managed_(managed_for(loopback(sim_.api_port()))) {}

  std::filesystem::path log_file() const { return scratch_.path() / "requests.jsonl"; }
  // Reads the whole log on every call; tests compare sizes before and after a call to find the
  // requests it sent.
  std::vector<LoggedRequest> requests() const {
    return halvane::testing::read_request_log(log_file());
  }

  // Runs the named command through the real dispatcher with this fixture's managed objects;
  // arguments default to an empty JSON object.
  CallOutcome call(std::string name, Arguments arguments = json::object()) {
    return call_command(halvane_app::commands::invoke_dispatcher, std::move(name),
                        std::move(arguments), managed_);
  }

  // Posts to the simulator's control port, not its API port, and stops the test unless the
  // simulator answers 200.
  void set_faults(const json& faults) {
    auto reply = box_sim_test::post(sim_.control_port(), "/fault", faults.dump());
    ASSERT_EQ(reply.status, 200U) << reply.body;
  }

  halvane::testing::ScratchDir scratch_;
  box_sim_test::SimProcess sim_;
  std::shared_ptr<const ManagedObjects> managed_;

 private:
  static std::vector<std::string> with_log(std::vector<std::string> options,
                                           const std::filesystem::path& file) {
    options.insert(options.end(), {"--request-log", file.string()});
    return options;
  }
};

class BoxCommands : public WithSimulator {
 protected:
  BoxCommands() : WithSimulator({"--offer-update", "2.0.0", "--reboot-ms", "200"}) {}
};

// The JSON text is written with the keys of every object in ascending order.
bool written_with_sorted_keys(const std::string& text) {
  return json::parse(text).dump() == text;
}

TEST_F(BoxCommands, EachSendsItsOneRequestAndLogsItsRecord) {
  struct Case {
    std::string name;
    std::string arguments;
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::string> records;
  };
  // Each row gives the one request the simulator must log and the info records the command must
  // write. Extra argument keys are not forwarded, POST bodies come out with sorted keys, and
  // setup_tier without an account sends account null. Long SSIDs are logged as 300 bytes, an
  // ellipsis and the byte length. Control characters are escaped, so a record stays on one line.
  // bridges_len counts bytes, so "obé" gives 4.
  const Case cases[] = {
      {"get_logs", "{}", "GET", "/api/logs", "", {}},
      {"scan_wifi", "{}", "GET", "/api/wifi/scan", "", {"scan_wifi requested"}},
      {"get_config", "{}", "GET", "/api/config", "", {}},
      {"pi_update_check", "{}", "GET", "/api/update/check", "", {"pi_update_check requested"}},
      {"pi_update_status", "{}", "GET", "/api/update/status", "", {}},
      {"setup_wifi",
       R"({"ssid":"Café {5G}","password":"s3cret-PASS","extra":1})",
       "POST",
       "/api/wifi",
       R"({"password":"s3cret-PASS","ssid":"Café {5G}"})",
       {"setup_wifi: ssid=Café {5G}"}},
      {"setup_wifi",
       R"({"ssid":"Home","password":""})",
       "POST",
       "/api/wifi",
       R"({"password":"","ssid":"Home"})",
       {"setup_wifi: ssid=Home"}},
      {"setup_wifi",  // a line feed in the name can't forge a record of its own
       R"({"ssid":"Home\n[2026-01-01T00:00:00Z WARN  halvane_app] \u001b[2Jforged","password":""})",
       "POST",
       "/api/wifi",
       R"({"password":"","ssid":"Home\n[2026-01-01T00:00:00Z WARN  halvane_app] \u001b[2Jforged"})",
       {R"(setup_wifi: ssid=Home\n[2026-01-01T00:00:00Z WARN  halvane_app] \u{1b}[2Jforged)"}},
      {"setup_wifi",  // a few hundred bytes of a long name, and its length
       R"({"ssid":")" + std::string(4000, 'n') + R"(","password":"s3cret-PASS"})",
       "POST",
       "/api/wifi",
       R"({"password":"s3cret-PASS","ssid":")" + std::string(4000, 'n') + R"("})",
       {"setup_wifi: ssid=" + std::string(300, 'n') + "\u2026 (4000 bytes)"}},
      {"setup_bridges",
       R"({"skip":true,"bridges":"obé"})",
       "POST",
       "/api/bridges",
       R"({"bridges":"obé","skip":true})",
       {"setup_bridges: skip=true, bridges_len=4"}},
      {"setup_bridges",
       R"({"bridges":"","skip":false})",
       "POST",
       "/api/bridges",
       R"({"bridges":"","skip":false})",
       {"setup_bridges: skip=false, bridges_len=0"}},
      {"setup_tier",
       R"({"tier":1})",
       "POST",
       "/api/setup",
       R"({"account":null,"tier":1})",
       {"setup_tier: tier=1"}},
      {"setup_tier",
       R"({"tier":1,"account":null})",
       "POST",
       "/api/setup",
       R"({"account":null,"tier":1})",
       {"setup_tier: tier=1"}},
      {"setup_tier",
       R"({"account":"acct-SECRET","tier":255})",
       "POST",
       "/api/setup",
       R"({"account":"acct-SECRET","tier":255})",
       {"setup_tier: tier=255"}},
      {"setup_tier",
       R"({"tier":0,"account":""})",
       "POST",
       "/api/setup",
       R"({"account":"","tier":0})",
       {"setup_tier: tier=0"}},
      {"pause_box", R"({"ssid":"ignored"})", "POST", "/api/pause", "{}", {"pause_box requested"}},
      {"resume_box", "[]", "POST", "/api/resume", "{}", {"resume_box requested"}},
      {"tor_new_identity", "null", "POST", "/api/tor/new-identity", "{}", {}},
      {"pi_update_apply", "{}", "POST", "/api/update/apply", "{}", {"pi_update_apply requested"}},
      {"factory_reset", "{}", "POST", "/api/factory-reset", "{}", {}},
      {"reboot_box", "{}", "POST", "/api/reboot", "{}", {}},
  };
  // Gathered across all cases for the secret check after the loop.
  std::vector<logging::Record> every_record;
  for (const Case& c : cases) {
    // The log only grows, so this call's request must be the single extra entry at its end.
    const std::size_t sent_before = requests().size();
    // Created per case, so of_commands sees only this call's records.
    Logs logs;
    const CallOutcome outcome = call(c.name, json::parse(c.arguments));
    ASSERT_TRUE(outcome.taken && outcome.answered) << c.name;
    EXPECT_TRUE(outcome.answer.resolved) << c.name << ": " << outcome.answer.json;
    // Box replies come out with sorted keys; the networks of a scan in their fields' order.
    if (c.name != "scan_wifi") {
      EXPECT_TRUE(written_with_sorted_keys(outcome.answer.json)) << outcome.answer.json;
    }

    const auto sent = requests();
    ASSERT_EQ(sent.size(), sent_before + 1) << c.name;
    EXPECT_EQ(sent.back().method, c.method) << c.name;
    EXPECT_EQ(sent.back().path, c.path) << c.name;
    EXPECT_EQ(sent.back().body, c.body) << c.name;
    if (c.method == "POST") {
      EXPECT_EQ(sent.back().headers.value("content-type", ""), "application/json") << c.name;
    }
    EXPECT_EQ(logs.of_commands(), c.records) << c.name;
    const auto records = logs.all();
    every_record.insert(every_record.end(), records.begin(), records.end());
  }

  // The answers of the POSTs were logged, the secrets nowhere.
  bool answer_logged = false;
  // Records of every target are searched for both secrets, not only command records. The API layer
  // must also have logged at least one setup_wifi POST reply.
  for (const auto& record : every_record) {
    EXPECT_EQ(record.message.find("s3cret-PASS"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("acct-SECRET"), std::string::npos) << record.message;
    if (record.target == "halvane_app::api" &&
        record.message.starts_with("POST /api/wifi -> 200 {"))
      answer_logged = true;
  }
  EXPECT_TRUE(answer_logged);
}

TEST_F(BoxCommands, ABadArgumentEndsTheCallBeforeAnythingIsLoggedOrSent) {
  struct Case {
    std::string name;
    Arguments arguments;
    std::string rejection;
  };
  const auto invalid = [](std::string_view key, std::string_view command, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(why);
  };
  // Every row fails while its arguments are read. Keys are read in a fixed order (ssid before
  // password, tier before account), so the first missing or mistyped key names the error. A
  // non-object payload reads as missing keys, and a bytes payload fails with its own reason.
  const Case cases[] = {
      {"setup_wifi", json::object(),
       invalid("ssid", "setup_wifi", "command setup_wifi missing required key ssid")},
      {"setup_wifi", json::array({"x", "y"}),
       invalid("ssid", "setup_wifi", "command setup_wifi missing required key ssid")},
      {"setup_wifi", json{{"ssid", "Home"}},
       invalid("password", "setup_wifi", "command setup_wifi missing required key password")},
      {"setup_wifi", json{{"ssid", 7}, {"password", "s3cret-PASS"}},
       invalid("ssid", "setup_wifi", "invalid type: integer `7`, expected a string")},
      {"setup_bridges", json{{"bridges", ""}, {"skip", "false"}},
       invalid("skip", "setup_bridges", R"(invalid type: string "false", expected a boolean)")},
      {"setup_tier", json::parse(R"({"tier":256})"),
       invalid("tier", "setup_tier", "invalid value: integer `256`, expected u8")},
      {"setup_tier", json::parse(R"({"tier":-1})"),
       invalid("tier", "setup_tier", "invalid value: integer `-1`, expected u8")},
      {"setup_tier", json::parse(R"({"tier":1.5})"),
       invalid("tier", "setup_tier", "invalid type: floating point `1.5`, expected u8")},
      {"setup_tier", json::parse(R"({"tier":"1"})"),
       invalid("tier", "setup_tier", R"(invalid type: string "1", expected u8)")},
      {"setup_tier", json::parse(R"({"tier":null})"),
       invalid("tier", "setup_tier", "invalid type: null, expected u8")},
      {"setup_tier", json::parse(R"({"tier":1,"account":7})"),
       invalid("account", "setup_tier", "invalid type: integer `7`, expected a string")},
      {"setup_tier", Bytes{'{', '}'},
       invalid("tier", "setup_tier",
               "command setup_tier expected a value for key tier but the IPC call used a bytes "
               "payload")},
  };
  for (const Case& c : cases) {
    Logs logs;
    const CallOutcome outcome = call(c.name, c.arguments);
    ASSERT_TRUE(outcome.taken && outcome.answered) << c.rejection;
    EXPECT_FALSE(outcome.answer.resolved);
    EXPECT_EQ(outcome.rejection(), c.rejection);
    // No record of any target may appear. After all rows, the empty request log shows nothing
    // reached the simulator.
    EXPECT_TRUE(logs.all().empty()) << c.rejection;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(BoxCommands, CommandsWithoutJsonArgumentsTakeAnyPayload) {
  // scan_wifi and pause_box read no arguments, so all five payloads are accepted and each sends
  // one request per command, 10 in all.
  const Arguments payloads[] = {Bytes{1, 2, 3}, json::array({1}), json(nullptr), json(7),
                                json{{"client", "not a client"}}};
  for (const Arguments& payload : payloads) {
    EXPECT_TRUE(call("scan_wifi", payload).answer.resolved);
    EXPECT_TRUE(call("pause_box", payload).answer.resolved);
  }
  EXPECT_EQ(requests().size(), 2 * std::size(payloads));
}

TEST_F(BoxCommands, CallsAtTheSameTimeEachSendTheirOwnRequest) {
  // Slow enough that both scans are in flight together.
  set_faults(json{{"mode", "delay"}, {"path", "/api/wifi/scan"}, {"delay_ms", 400}});
  // Each thread writes only its own slot, so the vector needs no lock.
  std::vector<CallOutcome> outcomes(4);
  {
    // The jthreads join when this block ends, so every outcome is filled before it is read below.
    std::vector<std::jthread> callers;
    const char* names[] = {"scan_wifi", "scan_wifi", "pause_box", "pause_box"};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      callers.emplace_back([this, &outcomes, i, name = names[i]] { outcomes[i] = call(name); });
    }
  }
  for (const CallOutcome& outcome : outcomes) {
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.answer.resolved) << outcome.answer.json;
  }
  // Both scans get the same reply, and the counts below show each call sent its own request.
  EXPECT_EQ(outcomes[0].answer, outcomes[1].answer);
  int scans = 0;
  int pauses = 0;
  for (const auto& request : requests()) {
    scans += request.path == "/api/wifi/scan";
    pauses += request.path == "/api/pause";
  }
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(pauses, 2);
}

TEST(BoxCommandsWithoutABox, RecordTheRequestThenNameTheFailure) {
  // Nothing listens on this port, so every request fails to connect.
  const std::uint16_t port = halvane::net::testing::closed_port();
  const auto managed = managed_for(loopback(port));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string name;
    std::string rejection;
    std::vector<std::string> records;
  };
  // GET commands reject with the client's error text alone, while the POST command adds the
  // method, the path and "connection error". The "requested" records are written before sending,
  // so they appear even though the request fails; get_logs writes none.
  const Case cases[] = {
      {"scan_wifi",
       "error sending request for url (" + url + "/api/wifi/scan)",
       {"scan_wifi requested"}},
      {"pi_update_check",
       "error sending request for url (" + url + "/api/update/check)",
       {"pi_update_check requested"}},
      {"get_logs", "error sending request for url (" + url + "/api/logs)", {}},
      {"pause_box",
       "POST /api/pause connection error: error sending request for url (" + url + "/api/pause)",
       {"pause_box requested"}},
  };
  for (const Case& c : cases) {
    Logs logs;
    auto outcome =
        call_command(halvane_app::commands::invoke_dispatcher, c.name, json::object(), managed);
    ASSERT_TRUE(outcome.answered) << c.name;
    EXPECT_EQ(outcome.rejection(), c.rejection);
    EXPECT_EQ(logs.of_commands(), c.records);
  }
}

// What the page gets for each kind of reply, from a server that answers exactly so.
TEST(BoxCommandReplies, ReachThePageWrittenAnewOrAsTheFailureText) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool resolved;
    std::string answer;  // the result as JSON text, or the rejection
  };
  // The duplicate key b keeps its last value, 4, and keys are sorted at every depth, so repeated
  // is written back as rewritten.
  const std::string repeated = R"({"b":1,"a":{"d":2,"c":3},"b":4})";
  const std::string rewritten = R"({"a":{"c":3,"d":2},"b":4})";
  // For the GET commands the HTTP status is not checked: a 404 or 500 with a JSON body still
  // resolves, and only an undecodable body rejects. get_logs needs an array of strings, and
  // scan_wifi needs a networks array whose entries it rewrites. The POST commands parse before
  // checking the status, so a non-JSON body reports the parse error whatever the status, and a
  // JSON body with status 500 reports "HTTP 500" and the raw body.
  const Case cases[] = {
      {"get_config", 200, repeated, true, rewritten},
      {"get_config", 500, repeated, true, rewritten},
      {"pi_update_status", 404, R"({"error":"none"})", true, R"({"error":"none"})"},
      {"pi_update_check", 200, "[1, 2.5e0]", true, "[1,2.5]"},
      {"pause_box", 200, repeated, true, rewritten},
      {"tor_new_identity", 201, " true ", true, "true"},
      {"get_config", 200, "", false, "error decoding response body"},
      {"get_config", 404, "<html>Not Found</html>", false, "error decoding response body"},
      {"get_logs", 200, R"([])", true, "[]"},
      {"get_logs", 500, R"([ "boot", "tor \"ok\"" ])", true, R"(["boot","tor \"ok\""])"},
      {"get_logs", 200, R"({"lines":[]})", false, "error decoding response body"},
      {"get_logs", 200, R"(["boot",1])", false, "error decoding response body"},
      {"scan_wifi", 503, R"({"networks":[{"ssid":"Home","signal":300}]})", true,
       R"([{"ssid":"Home","signal":44,"security":""}])"},
      {"scan_wifi", 503, R"({"error":"busy"})", false, "Missing 'networks' field in response"},
      {"scan_wifi", 200, R"({"networks":null})", false, "'networks' is not an array"},
      {"setup_tier", 200, "", false,
       "POST /api/setup parse error: EOF while parsing a value at line 1 column 0 | body: "},
      {"setup_tier", 500, R"({"error":  "tier"})", false,
       R"(POST /api/setup HTTP 500: {"error":  "tier"})"},
      {"reboot_box", 404, "<h1>no</h1>", false,
       "POST /api/reboot parse error: expected value at line 1 column 1 | body: <h1>no</h1>"},
  };
  for (const Case& c : cases) {
    // A new server per row answers every request with this row's status and body.
    halvane::net::testing::TestServer server(
        halvane::net::testing::answer_each([&c](const halvane::net::testing::RecordedRequest&) {
          return halvane::net::testing::http_response(c.status, c.body);
        }));
    const auto managed = managed_for(loopback(server.port()));
    // {"tier":1} lets setup_tier get past argument reading, so the server's reply is what is
    // tested; the other commands ignore it.
    const Arguments arguments = json{{"tier", 1}};
    auto outcome =
        call_command(halvane_app::commands::invoke_dispatcher, c.name, arguments, managed);
    ASSERT_TRUE(outcome.answered) << c.name << " " << c.body;
    EXPECT_EQ(outcome.answer.resolved, c.resolved) << c.name << " " << c.body;
    EXPECT_EQ(c.resolved ? outcome.answer.json : outcome.rejection(), c.answer)
        << c.name << " " << c.body;
  }
}

}  // namespace
