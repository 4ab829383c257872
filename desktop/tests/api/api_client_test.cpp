/*
 * Tests ApiClient against a local TestServer. The tests cover per-path time-outs, how GET and POST
 * hand on JSON answers whatever their status, decoding and charsets, the bound on body size, the
 * wording of each failure, and info-level logging of answers. Each test builds its own server and
 * a client for that server's port through client_for, and awaits each request with run_task.
 * InfoLogs and RecordCapture surround the logging checks, so the raised level ends with its scope.
 */
#include "api/api_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.hpp"
#include "run_task.hpp"
#include "test_server.hpp"

namespace {

using namespace std::chrono_literals;
using halvane::net::testing::answer_each;
using halvane::net::testing::closed_port;
using halvane::net::testing::http_response;
using halvane::net::testing::RecordedRequest;
using halvane::net::testing::ServerConnection;
using halvane::net::testing::TestServer;
using halvane::testing::run_task;
using halvane_app::api::ApiClient;
using halvane_app::api::TextList;
using nlohmann::json;
namespace logging = halvane_app::logging;

// A client that cannot be built throws, which fails the calling test instead of letting it run
// without a client.
ApiClient client_for(std::uint16_t port) {
  auto built = halvane_app::api::build_http_client();
  if (!built) throw std::runtime_error(built.error());
  return ApiClient{"http://127.0.0.1:" + std::to_string(port), *built};
}

// A server that gives every request the same answer.
TestServer answering(std::string answer) {
  // The answer is moved into the lambda once, and each request gets a copy of the same text.
  return TestServer(
      answer_each([answer = std::move(answer)](const RecordedRequest&) { return answer; }));
}

halvane::Result<json, halvane::net::Error> get(const ApiClient& client, std::string path) {
  return run_task(client.get(std::move(path)));
}

halvane::Result<json, std::string> post(const ApiClient& client, std::string path, json body) {
  return run_task(client.post(std::move(path), std::move(body)));
}

// Records at every level on every target pass while it lives.
class InfoLogs {
 public:
  // Copying is deleted so that the reset in the destructor runs once, when the one scope that
  // raised the level ends.
  InfoLogs() { logging::init_logging("info", "never"); }
  ~InfoLogs() { logging::init_logging(std::nullopt, "never"); }
  InfoLogs(const InfoLogs&) = delete;
  InfoLogs& operator=(const InfoLogs&) = delete;
};

TEST(ApiClientTimeouts, AreChosenByTheExactPath) {
  struct Case {
    std::string path;
    std::chrono::milliseconds get;
    std::chrono::milliseconds post;
  };
  // Only the exact "/api/wifi/scan" gets 30 s for GET, and only the exact "/api/wifi" gets 30 s
  // for POST. A trailing slash, uppercase, a query string or an empty path all fall back to 5 s
  // and 15 s.
  const Case cases[] = {
      {"/api/wifi/scan", 30s, 15s}, {"/api/wifi", 5s, 30s},     {"/api/wifi/scan/", 5s, 15s},
      {"/api/wifi/", 5s, 15s},      {"/api/logs", 5s, 15s},     {"/api/bridges", 5s, 15s},
      {"/API/WIFI", 5s, 15s},       {"/api/wifi?x=1", 5s, 15s}, {"", 5s, 15s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halvane_app::api::get_timeout(c.path), c.get) << c.path;
    EXPECT_EQ(halvane_app::api::post_timeout(c.path), c.post) << c.path;
  }
}

TEST(ApiClientTimeouts, TheClientConnectsWithinThreeSeconds) {
  auto client = halvane_app::api::build_http_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ((*client)->options().connect_timeout, 3s);
}

// One real time-out, shorter than the other: a box that takes 6 s answers the scan but not the
// log request, which gives up after 5 s.
TEST(ApiClientTimeouts, AGetGivesUpAfterItsTimeOutButAScanWaitsLonger) {
  // Every request sleeps 6 s. The log request runs on its own thread at the same time as the scan,
  // so the test takes about 6 s, not 11.
  TestServer slow(answer_each([](const RecordedRequest&) {
    std::this_thread::sleep_for(6s);
    return http_response(200, R"({"networks":[]})");
  }));
  const ApiClient client = client_for(slow.port());

  // The clock starts before either request, so logs_took measures from before the log request was
  // sent.
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration logs_took{};
  // logs starts as a success, so the ASSERT_FALSE below proves the thread replaced it with the
  // failure.
  halvane::Result<TextList, halvane::net::Error> logs = TextList{};
  std::thread logs_thread([&] {
    logs = run_task(client.get<TextList>("/api/logs"));
    logs_took = std::chrono::steady_clock::now() - started;
  });
  auto scan = get(client, "/api/wifi/scan");
  logs_thread.join();

  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(*scan, json::parse(R"({"networks":[]})"));
  ASSERT_FALSE(logs);
  EXPECT_TRUE(logs.error().is_timeout());
  // A time-out carries the same wording as a send error and is told apart only by is_timeout.
  EXPECT_EQ(logs.error().message(),
            "error sending request for url (" + slow.url("/api/logs") + ")");
  // Not the 3 s of connecting: the request's own limit.
  EXPECT_GE(logs_took, 4900ms);
}

TEST(ApiClientGet, PassesAnyJsonAnswerThroughWhateverItsStatus) {
  struct Case {
    int status;
    std::string body;
    json expected;
  };
  // 500 and 404 still succeed when the body is JSON. In the third case the duplicate key "b" keeps
  // its last value, 4. Object comparison ignores key order, so {"b":..,"a":..} equals the expected
  // value.
  const Case cases[] = {
      {500, "{}", json::object()},
      {404, R"({"error":"not found"})", json{{"error", "not found"}}},
      {200, R"( {"b":1,"a":{"d":2,"c":3},"b":4} )", json::parse(R"({"a":{"c":3,"d":2},"b":4})")},
      {200, "[1,2.5,-3,\"x\",null,true]", json::parse("[1,2.5,-3,\"x\",null,true]")},
  };
  for (const Case& c : cases) {
    TestServer server = answering(http_response(c.status, c.body));
    auto reply = get(client_for(server.port()), "/api/config");
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message();
    EXPECT_EQ(*reply, c.expected) << c.body;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/config");
    EXPECT_EQ(requests[0].body, "");
    // A GET sends no body, and so no Content-Type.
    EXPECT_FALSE(requests[0].header("Content-Type"));
  }
}

TEST(ApiClientGet, ABodyThatIsNotJsonOfTheWantedFormIsADecodingError) {
  struct Case {
    std::string body;
    bool as_texts;
  };
  // Failing bodies: non-JSON, text after a value, two values, a trailing comma, an empty body, and
  // JSON of the wrong shape for a TextList ({}, ["a",1], null).
  const Case cases[] = {
      {"", false},
      {"<html><body>Not found</body></html>", false},
      {"{} trailing", false},
      {"{}", true},
      {"[\"a\",1]", true},
      {"null", true},
      {"[\"a\"] []", true},
      {"[\"a\",]", true},
      {"", true},
  };
  for (const Case& c : cases) {
    TestServer server = answering(http_response(200, c.body));
    const ApiClient client = client_for(server.port());
    if (c.as_texts) {
      auto reply = run_task(client.get<TextList>("/api/logs"));
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error().message(), "error decoding response body") << c.body;
    } else {
      auto reply = get(client, "/api/config");
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error().message(), "error decoding response body") << c.body;
    }
  }
}

TEST(ApiClientGet, ReadsAListOfTexts) {
  struct Case {
    std::string body;
    TextList expected;
  };
  const Case cases[] = {
      {"[]", {}},
      {" \r\n[ ]\n ", {}},
      {R"(["boot", "tor: 100%", "caf\u00e9 \"quoted\""])",
       {"boot", "tor: 100%", "café \"quoted\""}},
  };
  for (const Case& c : cases) {
    // A 404 status still yields the list, and whitespace and CRLF around the array are accepted.
    TestServer server = answering(http_response(404, c.body));
    auto reply = run_task(client_for(server.port()).get<TextList>("/api/logs"));
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().message();
    EXPECT_EQ(*reply, c.expected) << c.body;
  }
}

TEST(ApiClientGet, AnAbsentBoxIsASendError) {
  // closed_port gives a port with no listener, so the connection is refused and the message quotes
  // the full URL.
  const std::uint16_t port = closed_port();
  auto reply = get(client_for(port), "/api/config");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "error sending request for url (http://127.0.0.1:" +
                                         std::to_string(port) + "/api/config)");
}

// The keys are inserted as tier, account, nested. The request body has them as account, nested,
// tier, and "é" goes out as raw UTF-8 bytes, not as an escape.
TEST(ApiClientPost, SendsTheBodyAsCompactJsonWithSortedKeys) {
  TestServer server = answering(http_response(200, "{}"));
  json body;
  body["tier"] = 1;
  body["account"] = nullptr;
  body["nested"] = json{{"z", "é"}, {"a", json::array({1, 2})}};
  auto reply = post(client_for(server.port()), "/api/setup", body);
  ASSERT_TRUE(reply) << reply.error();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/setup");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"account":null,"nested":{"a":[1,2],"z":"é"},"tier":1})");
}

TEST(ApiClientPost, ChecksTheAnswerAsJsonFirstAndItsStatusSecond) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // JSON is checked before status: an empty body under 302 reports the parse error, not the
  // redirect. A 400 with a JSON body reports the status with the body verbatim, its spacing kept.
  // 200 and 201 both succeed.
  const Case cases[] = {
      {200, R"({"b":1,"a":2})", ""},
      {201, "[]", ""},
      {200, "",
       "POST /api/pause parse error: EOF while parsing a value at line 1 column 0 | body: "},
      {400, R"({ "error" : "bad tier",  "b":1, "a":2 })",
       R"(POST /api/pause HTTP 400: { "error" : "bad tier",  "b":1, "a":2 })"},
      {500, R"({"error":"internal"})", R"(POST /api/pause HTTP 500: {"error":"internal"})"},
      {404, "<html>Not Found</html>",
       "POST /api/pause parse error: expected value at line 1 column 1 | body: <html>Not "
       "Found</html>"},
      {302, "",
       "POST /api/pause parse error: EOF while parsing a value at line 1 column 0 | body: "},
  };
  for (const Case& c : cases) {
    TestServer server = answering(http_response(c.status, c.body));
    auto reply = post(client_for(server.port()), "/api/pause", json::object());
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.body << ": " << reply.error();
      EXPECT_EQ(*reply, json::parse(c.body));
    } else {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error(), c.error);
    }
  }
}

TEST(ApiClientPost, ReadsTheAnswerInItsCharset) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
  };
  // The explicit length of 20 keeps the NUL bytes: 2 bytes of byte-order mark plus 9 characters of
  // 2 bytes each.
  const std::string utf16le_body = std::string("\xFF\xFE{\0\"\0s\0\"\0:\0\"\0\xE9\0\"\0}\0", 20);
  // Each case must decode to {"s":"é"}. In windows-1252 the single byte E9 is "é". The UTF-16LE
  // byte-order mark overrides the latin1 header. An unknown label is read as UTF-8.
  const Case cases[] = {
      {"latin1 is windows-1252", "Content-Type: application/json; charset=latin1\r\n",
       "{\"s\":\"\xE9\"}"},
      {"a byte-order mark wins over the header",
       "Content-Type: application/json; charset=latin1\r\n", utf16le_body},
      {"an unknown label falls back to UTF-8",
       "Content-Type: application/json; charset=no-such-thing\r\n", "{\"s\":\"\xC3\xA9\"}"},
      {"no charset is UTF-8", "Content-Type: application/json\r\n", "{\"s\":\"\xC3\xA9\"}"},
  };
  for (const Case& c : cases) {
    TestServer server = answering(http_response(200, c.body, c.headers));
    auto reply = post(client_for(server.port()), "/api/pause", json::object());
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, (json{{"s", "é"}})) << c.name;
  }
}

TEST(ApiClientBodies, AnEndlessAnswerEndsAtTheBoundWithAClearError) {
  // The box's answer never ends: the bound, not the 30 s time-out, ends the GET and the POST,
  // each with its own wording of the one error.
  TestServer endless([](ServerConnection& connection) {
    if (!connection.read_request()) return;
    // The head and an opening "[" are followed by 64 KiB of spaces until a write fails, so the
    // array never closes and the body only grows. The bound of 4194304 bytes, 4 MiB, equals 64
    // such pieces.
    if (!connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[")) return;
    const std::string piece(std::size_t{64} * 1024, ' ');
    while (connection.write(piece)) {
    }
  });
  const ApiClient client = client_for(endless.port());
  const std::string too_large =
      "error reading a body from connection: the body is larger than 4194304 bytes";
  auto scan = get(client, "/api/wifi/scan");
  ASSERT_FALSE(scan);
  // Kind body separates this failure from the send and time-out errors that share the GET's error
  // type.
  EXPECT_EQ(scan.error().kind(), halvane::net::Error::Kind::body);
  EXPECT_EQ(scan.error().message(), too_large);
  auto reply = post(client, "/api/wifi", json::object());
  ASSERT_FALSE(reply);
  // POST reports the same underlying text, prefixed with its method, path and stage.
  EXPECT_EQ(reply.error(), "POST /api/wifi read body error: " + too_large);
}

TEST(ApiClientPost, NamesTheStageThatFailed) {
  const std::uint16_t port = closed_port();
  // Nothing listens on the port, so the failure stage is "connection error", with the send error's
  // text after it.
  auto refused = post(client_for(port), "/api/pause", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "POST /api/pause connection error: error sending request for url "
            "(http://127.0.0.1:" +
                std::to_string(port) + "/api/pause)");

  // The head promises more body than comes before the connection closes.
  TestServer cut([](ServerConnection& connection) {
    if (!connection.read_request()) return;
    // The head announces 50 bytes, but only 11 arrive before the close. This gives a body-stage
    // error without the size wording of the endless case.
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"partial\":");
    connection.close();
  });
  auto broken = post(client_for(cut.port()), "/api/pause", json::object());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "POST /api/pause read body error: error reading a body from connection");
}

TEST(ApiClientPost, LogsEachAnswerOnlyWhenInfoPasses) {
  // The body's own line breaks and escapes stay inside the one record.
  TestServer server = answering(http_response(400, "{\"b\":1,\r\n \"a\":\"x\"}\n\x1b[31m"));
  const ApiClient client = client_for(server.port());
  {
    InfoLogs info;
    logging::RecordCapture capture;
    auto reply = post(client, "/api/bridges", json::object());
    ASSERT_FALSE(reply);
    const std::vector<logging::Record> expected = {
        {logging::Level::info, "halvane_app::api",
         R"(POST /api/bridges -> 400 {"b":1,\r\n "a":"x"}\n\u{1b}[31m)"}};
    EXPECT_EQ(capture.records(), expected);
  }
  {
    // A long answer is cut to a few hundred bytes, with its length.
    const std::string long_body = "{\"log\":\"" + std::string(100'000, 'x') + "\"}";
    TestServer chatty = answering(http_response(200, long_body));
    InfoLogs info;
    logging::RecordCapture capture;
    ASSERT_TRUE(post(client_for(chatty.port()), "/api/pause", json::object()));
    const std::vector<logging::Record> expected = {
        {logging::Level::info, "halvane_app::api",
         "POST /api/pause -> 200 {\"log\":\"" + std::string(292, 'x') + "\u2026 (100010 bytes)"}};
    EXPECT_EQ(capture.records(), expected);
  }
  // Set without InfoLogs, so the reset at the end must be explicit. At warn the info record of a
  // successful POST is not captured.
  logging::init_logging("warn", "never");
  logging::RecordCapture capture;
  TestServer fine = answering(http_response(200, "{}"));
  auto reply = post(client_for(fine.port()), "/api/pause", json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(capture.records().empty());
  logging::init_logging(std::nullopt, "never");
}

}  // namespace
