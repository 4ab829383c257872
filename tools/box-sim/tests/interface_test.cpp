// The simulator answers the box's interface as the program relies on it, and its state machine
// moves as a box would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "sim_harness.hpp"

namespace box_sim_test {
namespace {

using nlohmann::json;

// Reads the control port's /state. It holds the box under "box", next to control fields such as
// "faults" and "rebooting".
json state_of(const SimProcess& sim) {
  return get(sim.control_port(), "/state").json();
}
// The status record inside the box state, with the same fields the stream sends.
json status_of(const SimProcess& sim) {
  return state_of(sim)["box"]["status"];
}

// Every endpoint answers 200 with application/json, and each case's check looks at that endpoint's
// answer. The cases run in order: applying the update and the factory reset come after the reads
// they would change.
TEST(Interface, AnswersEveryRequestWithJson) {
  // These flags fill the answer to /api/update/check checked below.
  SimProcess sim({"--offer-update", "2.4.0", "--update-changelog", "Faster bootstrap\nFixes"});
  struct Case {
    http::verb method;
    std::string path;
    std::string body;
    std::function<void(const json&)> check;
  };
  // Uses at() so that a missing "ok" throws, which gtest reports, rather than inserting a null.
  const auto is_ok = [](const json& answer) { EXPECT_EQ(answer.at("ok"), true) << answer; };
  const std::vector<Case> cases = {
      {http::verb::get, "/api/wifi/scan", "",
       [](const json& answer) {
         ASSERT_TRUE(answer.at("networks").is_array());
         ASSERT_FALSE(answer["networks"].empty());
         for (const auto& network : answer["networks"]) {
           EXPECT_TRUE(network.at("ssid").is_string());
           // The signal must be an unsigned integer no greater than 100.
           EXPECT_TRUE(network.at("signal").is_number_unsigned());
           EXPECT_LE(network["signal"].get<unsigned>(), 100U);
           EXPECT_TRUE(network.at("security").is_string());
         }
       }},
      {http::verb::get, "/api/logs", "",
       [](const json& answer) {
         ASSERT_TRUE(answer.is_array());
         ASSERT_FALSE(answer.empty());
         for (const auto& line : answer) EXPECT_TRUE(line.is_string());
       }},
      {http::verb::get, "/api/config", "",
       [](const json& answer) { EXPECT_EQ(answer.at("setup_done"), false); }},
      {http::verb::get, "/api/update/check", "",
       [](const json& answer) {
         EXPECT_EQ(answer.at("available"), true);
         EXPECT_EQ(answer.at("version"), "2.4.0");
         EXPECT_EQ(answer.at("changelog"), "Faster bootstrap\nFixes");
       }},
      {http::verb::get, "/api/update/status", "",
       [](const json& answer) { EXPECT_EQ(answer.at("state"), "idle"); }},
      {http::verb::post, "/api/wifi", R"({"password":"hunter22","ssid":"FreeWifi"})", is_ok},
      {http::verb::post, "/api/bridges", R"({"bridges":"","skip":true})", is_ok},
      {http::verb::post, "/api/setup", R"({"account":null,"tier":1})", is_ok},
      {http::verb::post, "/api/pause", "{}", is_ok},
      {http::verb::post, "/api/resume", "{}", is_ok},
      {http::verb::post, "/api/tor/new-identity", "{}", is_ok},
      {http::verb::post, "/api/update/apply", "{}", is_ok},
      {http::verb::post, "/api/factory-reset", "{}", is_ok},
  };
  // Each case uses a fresh connection, so one failed case cannot spoil the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = fetch(sim.api_port(), c.method, c.path, c.body);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200U) << reply->body;
    EXPECT_EQ(reply->header(http::field::content_type), "application/json");
    c.check(reply->json());
  }
  // The update that was applied above is being installed, and no second one is offered at once.
  EXPECT_EQ(get(sim.api_port(), "/api/update/status").json()["state"], "installing");
  // 409 means a second apply is refused while one is installing.
  EXPECT_EQ(post(sim.api_port(), "/api/update/apply").status, 409U);
}

// Unknown paths get 404. Known paths with the wrong method get 405 and an Allow header naming the
// method the path takes. The 404 cases expect an empty Allow value.
TEST(Interface, UnknownPathsAndWrongMethodsGetJsonErrors) {
  SimProcess sim;
  struct Case {
    http::verb method;
    std::string path;
    unsigned status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/api/nothing-here", 404, ""},
      {http::verb::post, "/api", 404, ""},
      {http::verb::post, "/api/config", 405, "GET"},
      {http::verb::get, "/api/pause", 405, "POST"},
      {http::verb::post, "/api/status/stream", 405, "GET"},
      {http::verb::delete_, "/api/wifi", 405, "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // request() attaches the body only to POST, so the GET and DELETE cases go out without a body.
    auto reply = fetch(sim.api_port(), c.method, c.path, "{}");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header(http::field::content_type), "application/json");
    EXPECT_TRUE(reply->json().at("error").is_string());
    EXPECT_EQ(reply->header(http::field::allow), c.allow);
  }
}

// Each case breaks one rule: a wrong media type (415), an empty body, a body that is not an
// object, a missing or wrongly typed field, an empty SSID, or a tier that is negative, fractional
// or 256 (all 400).
TEST(Interface, RefusesPostBodiesThatAreNotWhatTheBoxTakes) {
  SimProcess sim;
  struct Case {
    std::string path;
    std::string body;
    std::string content_type;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/api/pause", "{}", "text/plain", 415},
      {"/api/pause", "", "application/json", 400},
      {"/api/pause", "[]", "application/json", 400},
      {"/api/wifi", R"({"ssid":"FreeWifi"})", "application/json", 400},
      {"/api/wifi", R"({"password":"x","ssid":7})", "application/json", 400},
      {"/api/wifi", R"({"password":"x","ssid":""})", "application/json", 400},
      {"/api/bridges", R"({"bridges":"obfs4 a","skip":"no"})", "application/json", 400},
      {"/api/setup", R"({"account":null,"tier":256})", "application/json", 400},
      {"/api/setup", R"({"account":null,"tier":-1})", "application/json", 400},
      {"/api/setup", R"({"account":null,"tier":1.5})", "application/json", 400},
      {"/api/setup", R"({"tier":1})", "application/json", 400},
      {"/api/setup", R"({"account":5,"tier":1})", "application/json", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto reply = fetch(sim.api_port(), http::verb::post, c.path, c.body, c.content_type);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->json().at("ok"), false);
  }
  // A refused request changes nothing.
  const json status = status_of(sim);
  EXPECT_EQ(status["setup_done"], false);
  EXPECT_EQ(status["paused"], false);
  // A null wifi_joining means no join was started.
  EXPECT_EQ(state_of(sim)["box"]["wifi_joining"], nullptr);
  // The charset parameter and letter case of the media type don't matter.
  auto reply = fetch(sim.api_port(), http::verb::post, "/api/pause", "{}",
                     "Application/JSON; charset=utf-8");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200U);
}

// Five requests share one connection, a 404 among them, and an error answer does not close it.
TEST(Interface, KeepsConnectionsOpenBetweenRequests) {
  SimProcess sim;
  HttpConnection connection(sim.api_port());
  ASSERT_TRUE(connection.connected());
  for (const char* path : {"/api/config", "/api/logs", "/api/nothing-here", "/api/update/check"}) {
    auto reply = connection.request(http::verb::get, path);
    ASSERT_TRUE(reply.has_value()) << path << ": " << reply.error();
  }
  auto reply = connection.request(http::verb::post, "/api/pause", "{}");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // Asked to close, the box answers and closes.
  reply = connection.request(http::verb::get, "/api/config", "", "", false);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST(StatusStream, SendsRecordsInOrderClimbingAndKeepsAlive) {
  // The values are chosen so several records and at least one keep-alive fit quickly: records
  // every 40 ms, a keep-alive every 100 ms, and bootstrap rising by 30.
  SimProcess sim({"--status-interval-ms", "40", "--keepalive-ms", "100", "--bootstrap-step", "30"});
  auto stream = RawStream::open(sim.api_port());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // open() lower-cases the head, which is why the header lines below are searched for in lower
  // case.
  auto& raw = **stream;
  EXPECT_EQ(raw.status(), 200U);
  EXPECT_NE(raw.head().find("content-type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(raw.head().find("cache-control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(raw.head().find("transfer-encoding: chunked\r\n"), std::string::npos);

  std::vector<unsigned> bootstraps;
  bool saw_keepalive = false;
  while (bootstraps.size() < 6) {
    auto blocks = raw.read_blocks(1);
    ASSERT_EQ(blocks.size(), 1U) << "the stream stopped";
    const auto& block = blocks.front();
    // A keep-alive comment arrives as a block on its own and is not counted as a record.
    if (block.lines == std::vector<std::string>{": keep-alive"}) {
      saw_keepalive = true;
      continue;
    }
    ASSERT_EQ(block.lines.size(), 2U);
    EXPECT_EQ(block.lines[0], "event: status");
    // ordered_json keeps keys in arrival order, so the comparison checks the field order, not just
    // the set of fields.
    const auto record = nlohmann::ordered_json::parse(block.data);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    ASSERT_EQ(keys, status_keys());
    EXPECT_TRUE(record["uptime_seconds"].is_number_unsigned());
    EXPECT_TRUE(record["pi_update_version"].is_null());
    bootstraps.push_back(record["tor_bootstrap"].get<unsigned>());
  }
  // Bootstrap rises by 30 per record and is capped at 100: 0, 30, 60, 90, then 120 becomes 100.
  EXPECT_EQ(bootstraps, (std::vector<unsigned>{0, 30, 60, 90, 100, 100}));
  // Keep-alive every 100 ms, events every 40 ms: one comment falls among the first six events.
  EXPECT_TRUE(saw_keepalive);
}

TEST(StateMachine, WifiJoinsTheRequestedNetworkAfterTheDelay) {
  // Long enough that the status read right after the request falls within the join even on a
  // loaded machine; a read that still came later is not taken for one made during it.
  constexpr auto kDelay = 2000ms;
  SimProcess sim({"--setup-done", "--wifi-delay-ms", std::to_string(kDelay.count())});
  EXPECT_EQ(status_of(sim)["wifi_ssid"], "Livebox-4A2C");
  // Taken before the post, so the elapsed time measured later is never shorter than the real join
  // time.
  const auto asked = std::chrono::steady_clock::now();
  const Reply reply =
      post(sim.api_port(), "/api/wifi", R"({"password":"","ssid":"Café de la Gare"})");
  EXPECT_EQ(reply.json()["ssid"], "Café de la Gare");
  // While it joins, the box is on no network.
  json status = status_of(sim);
  if (std::chrono::steady_clock::now() - asked < kDelay) {
    EXPECT_EQ(status["wifi_connected"], false);
    EXPECT_EQ(status["wifi_ssid"], "");
  }
  // Polls for up to ten seconds until the join completes.
  ASSERT_TRUE(eventually([&] { return status_of(sim)["wifi_connected"] == true; }, 10s));
  // The join must not finish before the configured delay.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kDelay);
  status = status_of(sim);
  EXPECT_EQ(status["wifi_ssid"], "Café de la Gare");
  // The local address is only reported once the join has completed.
  EXPECT_EQ(status["local_ip"], "192.168.1.57");
}

// Blank and whitespace-only lines are not counted, and CRLF line ends are accepted. skip=true
// gives 0 whatever text is sent. The answer and the status must agree.
TEST(StateMachine, BridgesCountTheNonBlankLines) {
  SimProcess sim;
  struct Case {
    std::string bridges;
    bool skip;
    unsigned count;
  };
  const std::vector<Case> cases = {
      {"obfs4 192.0.2.1:443 AAAA cert=x iat-mode=0\r\n\n  \t\nobfs4 192.0.2.2:80 BBBB cert=y\n",
       false, 2},
      {"obfs4 192.0.2.1:443 AAAA cert=x iat-mode=0", false, 1},
      {"", false, 0},
      {"obfs4 192.0.2.1:443 AAAA\nobfs4 192.0.2.2:443 BBBB", true, 0},
  };
  for (const auto& c : cases) {
    const json body = {{"bridges", c.bridges}, {"skip", c.skip}};
    const Reply reply = post(sim.api_port(), "/api/bridges", body.dump());
    EXPECT_EQ(reply.json()["bridges_count"], c.count) << c.bridges;
    EXPECT_EQ(status_of(sim)["bridges_count"], c.count) << c.bridges;
  }
}

TEST(StateMachine, SetupPauseResumeAndFactoryReset) {
  // With no join delay, the wifi post is joined by the time setup runs.
  SimProcess sim({"--wifi-delay-ms", "0", "--status-interval-ms", "30"});
  EXPECT_EQ(status_of(sim)["setup_done"], false);
  post(sim.api_port(), "/api/wifi", R"({"password":"pw","ssid":"FreeWifi"})");
  post(sim.api_port(), "/api/bridges", R"({"bridges":"obfs4 192.0.2.1:443 AAAA","skip":false})");
  // An empty account string still counts as configured, as the check below expects.
  post(sim.api_port(), "/api/setup", R"({"account":"","tier":1})");
  json status = status_of(sim);
  EXPECT_EQ(status["setup_done"], true);
  EXPECT_EQ(status["wifi_ssid"], "FreeWifi");
  EXPECT_EQ(status["noise_active"], true);
  EXPECT_EQ(state_of(sim)["box"]["account_configured"], true);

  post(sim.api_port(), "/api/pause");
  EXPECT_EQ(status_of(sim)["paused"], true);
  // Pausing also stops the noise.
  EXPECT_EQ(status_of(sim)["noise_active"], false);
  // The stream reports what the state says.
  auto stream = RawStream::open(sim.api_port());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // The first record of a newly opened stream shows the current state.
  auto blocks = (*stream)->read_blocks(1);
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(json::parse(blocks[0].data)["paused"], true);
  post(sim.api_port(), "/api/resume");
  EXPECT_EQ(status_of(sim)["paused"], false);
  // Records already queued may still say paused, so blocks are read until one shows the resume.
  ASSERT_TRUE(eventually([&] {
    auto next = (*stream)->read_blocks(1);
    return !next.empty() && json::parse(next[0].data)["paused"] == false;
  }));

  // A factory reset clears setup, wifi, bridges and the tier from the config.
  post(sim.api_port(), "/api/factory-reset");
  status = status_of(sim);
  EXPECT_EQ(status["setup_done"], false);
  EXPECT_EQ(status["wifi_connected"], false);
  EXPECT_EQ(status["bridges_count"], 0);
  EXPECT_EQ(get(sim.api_port(), "/api/config").json()["tier"], nullptr);
}

TEST(StateMachine, RebootEndsStreamsRefusesConnectionsThenComesBack) {
  // The 700 ms reboot is long enough to see connections refused, and short enough for eventually()
  // to see the box return.
  SimProcess sim({"--setup-done", "--reboot-ms", "700", "--status-interval-ms", "30",
                  "--bootstrap-step", "50"});
  auto before = RawStream::open(sim.api_port());
  ASSERT_TRUE(before.has_value()) << before.error();
  // The stream is shown to be working before the reboot.
  ASSERT_EQ((*before)->read_blocks(3).size(), 3U);
  HttpConnection idle(sim.api_port());  // an idle keep-alive connection goes down too
  ASSERT_TRUE(idle.connected());

  const Reply reply = post(sim.api_port(), "/api/reboot");
  EXPECT_EQ(reply.status, 200U);
  EXPECT_EQ(reply.json()["rebooting"], true);
  (*before)->read_blocks(1000, 2s);
  EXPECT_FALSE((*before)->timed_out()) << "the stream outlived the reboot";
  EXPECT_TRUE(idle.closed_by_peer());

  HttpConnection refused(sim.api_port());
  // While rebooting, new connections are refused outright.
  EXPECT_FALSE(refused.connected());
  EXPECT_EQ(state_of(sim)["rebooting"], true);

  // Each attempt opens and drops a new connection until one connects.
  ASSERT_TRUE(eventually([&] { return HttpConnection(sim.api_port()).connected(); }));
  const json state = state_of(sim);
  EXPECT_EQ(state["rebooting"], false);
  EXPECT_EQ(state["box"]["reboots"], 1);
  EXPECT_EQ(state["box"]["status"]["setup_done"], true);  // settings survive a reboot
  auto after = RawStream::open(sim.api_port());
  ASSERT_TRUE(after.has_value()) << after.error();
  auto blocks = (*after)->read_blocks(1);
  ASSERT_EQ(blocks.size(), 1U);
  const json first = json::parse(blocks[0].data);
  // Bootstrap and uptime start again from zero after a reboot.
  EXPECT_EQ(first["tor_bootstrap"], 0);
  EXPECT_EQ(first["uptime_seconds"], 0);
}

}  // namespace
}  // namespace box_sim_test
