// The client against a scripted server on 127.0.0.1: what goes on the wire, how answers are
// read, how connections are pooled, and how failures and time-outs are reported.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <thread>

#include "client_fixture.hpp"
#include "test_server.hpp"

namespace halvane::net::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "/<n>". (Spelled out: g++ 12 warns wrongly about "/" + std::to_string(n) when optimising.)
std::string numbered_path(int n) {
  return std::string("/").append(std::to_string(n));
}

// Answers one request with `answer`, then closes the connection.
TestServer::Script answer_once(std::string answer) {
  return [answer = std::move(answer)](ServerConnection& connection) {
    if (connection.read_request()) connection.write(answer);
  };
}

TEST_F(ClientTest, ReadsBodiesHoweverTheirEndIsMarked) {
  struct Case {
    std::string name;
    std::string answer;
    unsigned status;
    std::string body;
    Method method = Method::get;
  };
  const Case cases[] = {
      {"content length", http_response(200, "hello"), 200, "hello"},
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=y\r\n \r\n"
       "6\r\nworld!\r\n0\r\nX-Trailer: t\r\n\r\n",
       200, "hello world!"},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", 200,
       "to the end"},
      {"HTTP/1.0 until the connection closes", "HTTP/1.0 200 OK\r\n\r\nold", 200, "old"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, "", Method::head},
      {"informational answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"error status", http_response(500, "{}"), 500, "{}"},
  };
  for (const auto& c : cases) {
    TestServer server(answer_once(c.answer));
    Request request = get(server.url("/x"));
    request.method = c.method;
    const auto fetched = fetch_now(make_client(), request);
    ASSERT_FALSE(fetched.error) << c.name << ": " << fetched.error->cause();
    EXPECT_EQ(fetched.status, c.status) << c.name;
    EXPECT_EQ(fetched.body, c.body) << c.name;
  }
}

TEST_F(ClientTest, GivesTheAnswersHead) {
  TestServer server(
      answer_once("HTTP/1.1 503 Not Now\r\nContent-Type: text/plain\r\nX-Twice: 1\r\nX-Twice: 2\r\n"
                  "Content-Length: 0\r\n\r\n"));
  auto client = make_client();
  auto head =
      run([](std::shared_ptr<HttpClient> client, std::string url) -> runtime::Task<Headers> {
        auto response = co_await client->send(get(url));
        EXPECT_TRUE(response);
        if (!response) co_return Headers{};
        EXPECT_EQ(response->status(), 503U);
        EXPECT_EQ(response->reason(), "Not Now");
        EXPECT_EQ(response->header("content-type"), "text/plain");
        EXPECT_EQ(response->header("X-TWICE"), "1");
        EXPECT_EQ(response->header("X-Missing"), std::nullopt);
        EXPECT_EQ(response->url(), url);
        co_return response->headers();
      }(client, server.url("/s")));
  EXPECT_EQ(head.size(), 4U);
}

TEST_F(ClientTest, SendsTheRequestAsGiven) {
  TestServer server(answer_each([](const RecordedRequest&) { return http_response(200, "{}"); }));
  auto client = make_client();

  Request post;
  post.method = Method::post;
  post.url = server.url("/api/wifi?x=1");
  post.headers = {{"X-Custom", "value"}};
  post.body = Body{"application/json", R"({"password":"p","ssid":"s"})"};
  ASSERT_FALSE(fetch_now(client, post).error);

  Request chosen_accept = get(server.url("/api/status/stream"));
  chosen_accept.headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  ASSERT_FALSE(fetch_now(client, chosen_accept).error);

  Request empty_post;
  empty_post.method = Method::post;
  empty_post.url = server.url("/api/pause");
  ASSERT_FALSE(fetch_now(client, empty_post).error);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/wifi?x=1");
  EXPECT_EQ(requests[0].header("Host"), host);
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("X-Custom"), "value");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Length"), "27");
  EXPECT_EQ(requests[0].body, R"({"password":"p","ssid":"s"})");

  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[1].header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[1].header("Content-Length"), std::nullopt);
  int accepts = 0;
  for (const auto& [name, value] : requests[1].headers) accepts += name == "Accept" ? 1 : 0;
  EXPECT_EQ(accepts, 1);

  EXPECT_EQ(requests[2].header("Content-Length"), "0");
  EXPECT_EQ(requests[2].header("Content-Type"), std::nullopt);
}

TEST_F(ClientTest, RefusesUnsafeRequestsWithoutConnecting) {
  TestServer server(answer_each([](const RecordedRequest&) { return http_response(200, ""); }));
  auto client = make_client();
  std::vector<Request> requests;
  requests.push_back(get("/relative"));
  requests.push_back(get("http://user:secret@127.0.0.1:" + std::to_string(server.port())));
  for (const Headers& headers : std::vector<Headers>{
           {{"X-Injected", "a\r\nEvil: 1"}},
           {{"Bad Name", "v"}},
           {{"Content-Length", "5"}},
           {{"transfer-encoding", "chunked"}},
       }) {
    Request request = get(server.url("/x"));
    request.headers = headers;
    requests.push_back(request);
  }
  for (const auto& request : requests) {
    const auto fetched = fetch_now(client, request);
    ASSERT_TRUE(fetched.error) << request.url;
    EXPECT_EQ(fetched.error->kind(), Error::Kind::invalid_request) << request.url;
    EXPECT_TRUE(fetched.error->message().starts_with("error building request for url ("));
  }
  EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(ClientTest, FailuresBeforeTheHeadAreSendErrors) {
  struct Case {
    std::string name;
    std::optional<TestServer::Script> script;  // none: nothing listens
  };
  const Case cases[] = {
      {"connection refused", std::nullopt},
      {"closed without an answer", [](ServerConnection& c) { c.read_request(); }},
      {"not HTTP", answer_once("SSH-2.0-hello\r\n\r\n")},
      {"head cut short", answer_once("HTTP/1.1 200 OK\r\nContent-Le")},
      {"status 000", answer_once("HTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n")},
      {"status 099 after a 100",
       answer_once("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n")},
  };
  for (const auto& c : cases) {
    std::optional<TestServer> server;
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/config";
    if (c.script) {
      server.emplace(*c.script);
      url = server->url("/api/config");
    }
    const auto fetched = fetch_now(make_client(), get(url));
    ASSERT_TRUE(fetched.error) << c.name;
    EXPECT_EQ(fetched.error->kind(), Error::Kind::send) << c.name;
    EXPECT_EQ(fetched.error->message(), "error sending request for url (" + url + ")") << c.name;
    EXPECT_FALSE(fetched.error->cause().empty()) << c.name;
    EXPECT_FALSE(fetched.error->is_timeout()) << c.name;
  }
}

TEST_F(ClientTest, FailuresInTheBodyAreBodyErrors) {
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
  };
  for (const auto& answer : answers) {
    TestServer server(answer_once(answer));
    const auto fetched = fetch_now(make_client(), get(server.url("/x")));
    EXPECT_EQ(fetched.status, 200U) << answer;
    ASSERT_TRUE(fetched.error) << answer;
    EXPECT_EQ(fetched.error->kind(), Error::Kind::body);
    EXPECT_EQ(fetched.error->message(), "error reading a body from connection");
    EXPECT_FALSE(fetched.error->cause().empty());
  }
}

TEST_F(ClientTest, ReusesOneKeptAliveConnection) {
  TestServer server(answer_each(
      [](const RecordedRequest& request) { return http_response(200, request.target); }));
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    const auto fetched = fetch_now(client, get(server.url(numbered_path(i))));
    ASSERT_FALSE(fetched.error) << fetched.error->cause();
    EXPECT_EQ(fetched.body, numbered_path(i));
  }
  EXPECT_EQ(server.connection_count(), 1);
  for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1);
}

TEST_F(ClientTest, ReplacesAnIdleConnectionThePeerClosed) {
  // Answers with keep-alive, then hangs up while the connection idles in the pool.
  TestServer server(answer_once(http_response(200, "fine")));
  auto client = make_client();
  ASSERT_FALSE(fetch_now(client, get(server.url("/1"))).error);
  std::this_thread::sleep_for(100ms);
  const auto second = fetch_now(client, get(server.url("/2")));
  ASSERT_FALSE(second.error) << second.error->cause();
  EXPECT_EQ(second.body, "fine");
  EXPECT_EQ(server.connection_count(), 2);
}

// The peer takes the second request on a reused connection and hangs up without answering,
// as a server closing an idle connection at that very moment does.
TestServer::Script drops_second_request_of_first_connection() {
  return [](ServerConnection& connection) {
    int answered = 0;
    while (auto request = connection.read_request()) {
      if (connection.id() == 1 && answered == 1) return;
      connection.write(http_response(200, request->method));
      ++answered;
    }
  };
}

TEST_F(ClientTest, RetriesALostRequestOnlyWhenSendingItTwiceIsHarmless) {
  {
    TestServer server(drops_second_request_of_first_connection());
    auto client = make_client();
    ASSERT_FALSE(fetch_now(client, get(server.url("/a"))).error);
    const auto retried = fetch_now(client, get(server.url("/b")));
    ASSERT_FALSE(retried.error) << retried.error->cause();
    EXPECT_EQ(retried.body, "GET");
    EXPECT_EQ(server.connection_count(), 2);
    EXPECT_EQ(server.requests().size(), 3U);
  }
  {
    TestServer server(drops_second_request_of_first_connection());
    auto client = make_client();
    ASSERT_FALSE(fetch_now(client, get(server.url("/a"))).error);
    Request reboot;
    reboot.method = Method::post;
    reboot.url = server.url("/api/reboot");
    reboot.body = Body{"application/json", "{}"};
    const auto lost = fetch_now(client, reboot);
    ASSERT_TRUE(lost.error);
    EXPECT_EQ(lost.error->kind(), Error::Kind::send);
    EXPECT_EQ(server.connection_count(), 1);
    EXPECT_EQ(server.requests().size(), 2U);  // the POST reached the box exactly once
  }
}

TEST_F(ClientTest, NeverReusesAConnectionWhoseBodyWasNotReadOrThatMustClose) {
  TestServer server(answer_each([](const RecordedRequest& request) {
    return http_response(200, "body", request.target == "/close" ? "Connection: close\r\n" : "");
  }));
  auto client = make_client();
  const std::string unread_url = server.url("/unread");
  run([](std::shared_ptr<HttpClient> client, std::string url) -> runtime::Task<bool> {
    auto response = co_await client->send(get(url));
    EXPECT_TRUE(response);
    co_return true;  // the response goes unread
  }(client, unread_url));
  ASSERT_FALSE(fetch_now(client, get(server.url("/close"))).error);
  ASSERT_FALSE(fetch_now(client, get(server.url("/third"))).error);
  ASSERT_FALSE(fetch_now(client, get(server.url("/fourth"))).error);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
  EXPECT_EQ(requests[2].connection, 3);
  EXPECT_EQ(requests[3].connection, 3);
}

TEST_F(ClientTest, AnswersConcurrentRequestsIndependently) {
  TestServer server(answer_each([](const RecordedRequest& request) {
    if (request.target == "/slow") std::this_thread::sleep_for(400ms);
    return http_response(200, request.target);
  }));
  auto client = make_client();
  constexpr int count = 16;
  std::vector<Fetched> results(count);
  std::vector<int> finished_as(count, -1);
  std::atomic<int> finished{0};
  run(
      [&]() -> runtime::Task<bool> {
        auto executor = co_await boost::asio::this_coro::executor;
        for (int i = 0; i < count; ++i) {
          const std::string path = i == 0 ? "/slow" : numbered_path(i);
          boost::asio::co_spawn(executor, fetch(client, get(server.url(path))),
                                [&, i](const std::exception_ptr&, Fetched fetched) {
                                  results[i] = std::move(fetched);
                                  finished_as[i] = finished++;
                                });
        }
        co_return true;
      }(),
      4);
  for (int i = 0; i < count; ++i) {
    ASSERT_FALSE(results[i].error) << i << ": " << results[i].error->cause();
    EXPECT_EQ(results[i].body, i == 0 ? "/slow" : numbered_path(i));
  }
  EXPECT_EQ(finished_as[0], count - 1);  // the slow one held nobody up
}

TEST_F(ClientTest, IgnoresProxySettingsOfTheEnvironment) {
  TestServer proxy(answer_each([](const RecordedRequest&) { return http_response(200, "proxy"); }));
  TestServer server(
      answer_each([](const RecordedRequest&) { return http_response(200, "direct"); }));
  std::vector<std::unique_ptr<ScopedEnv>> environment;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.push_back(std::make_unique<ScopedEnv>(name, proxy.url("")));
  }
  environment.push_back(std::make_unique<ScopedEnv>("no_proxy", ""));
  environment.push_back(std::make_unique<ScopedEnv>("NO_PROXY", ""));
  const auto fetched = fetch_now(make_client(), get(server.url("/api/config")));
  ASSERT_FALSE(fetched.error) << fetched.error->cause();
  EXPECT_EQ(fetched.body, "direct");
  EXPECT_EQ(proxy.connection_count(), 0);
}

TEST_F(ClientTest, GivesUpConnectingAtTheConnectTimeOutOrTheDeadline) {
  StalledListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/api/config";
  struct Case {
    std::chrono::milliseconds connect_timeout;
    std::optional<std::chrono::milliseconds> deadline;
  };
  for (const Case c : {Case{200ms, std::nullopt}, Case{3000ms, 200ms}}) {
    ClientOptions options;
    options.connect_timeout = c.connect_timeout;
    Request request = get(url);
    request.timeout = c.deadline;
    auto client = make_client(options);
    const auto start = Clock::now();
    const auto fetched = fetch_now(client, request);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(fetched.error);
    EXPECT_EQ(fetched.error->message(), "error sending request for url (" + url + ")");
    EXPECT_TRUE(fetched.error->is_timeout()) << fetched.error->cause();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(took, 150ms) << milliseconds << " ms: " << fetched.error->cause();
    // Well short of the 3 s default, with room for a loaded machine.
    EXPECT_LT(took, 2900ms) << milliseconds << " ms: " << fetched.error->cause();
  }
}

TEST_F(ClientTest, ConnectTimeOutIsThreeSecondsByDefault) {
  StalledListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  auto client = make_client();
  const auto start = Clock::now();
  const auto fetched = fetch_now(client, get(url));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(fetched.error);
  EXPECT_TRUE(fetched.error->is_timeout());
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 8000ms);
}

// Sends the head at once, then `body` a byte at a time every `pause`.
TestServer::Script slow_body(std::string body, std::chrono::milliseconds pause) {
  return [body = std::move(body), pause](ServerConnection& connection) {
    if (!connection.read_request()) return;
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n");
    for (char c : body) {
      std::this_thread::sleep_for(pause);
      if (!connection.write(std::string(1, c))) return;
    }
    connection.wait_for_peer_close(2s);
  };
}

TEST_F(ClientTest, TheDeadlineRunsToTheBodysLastByte) {
  {
    TestServer silent([](ServerConnection& connection) {
      connection.read_request();
      connection.wait_for_peer_close(3s);
    });
    Request request = get(silent.url("/x"));
    request.timeout = 200ms;
    const auto fetched = fetch_now(make_client(), request);
    ASSERT_TRUE(fetched.error);
    EXPECT_EQ(fetched.error->kind(), Error::Kind::send);
    EXPECT_TRUE(fetched.error->is_timeout());
  }
  {
    TestServer slow(slow_body("0123456789", 100ms));
    Request request = get(slow.url("/x"));
    request.timeout = 350ms;
    const auto fetched = fetch_now(make_client(), request);
    EXPECT_EQ(fetched.status, 200U);  // the head came in time
    ASSERT_TRUE(fetched.error);
    EXPECT_EQ(fetched.error->kind(), Error::Kind::body);
    EXPECT_EQ(fetched.error->message(), "error reading a body from connection");
    EXPECT_TRUE(fetched.error->is_timeout());
  }
  {
    TestServer slow(slow_body("0123456789", 20ms));
    Request request = get(slow.url("/x"));
    request.timeout = 5s;
    const auto fetched = fetch_now(make_client(), request);
    ASSERT_FALSE(fetched.error) << fetched.error->cause();
    EXPECT_EQ(fetched.body, "0123456789");
  }
}

TEST_F(ClientTest, DecodesTextAsTheContentTypeSays) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"application/json; charset=latin1", "\"caf\xE9 \x80\"", "\"caf\u00E9 \u20AC\""},
      {"application/json; charset=utf-8", std::string("\xFF\xFE{\x00}\x00", 6), "{}"},
      {"application/json; charset=klingon", "\"\xC3\xA9\"", "\"\u00E9\""},
      {"", "\"\xC3\xA9\"", "\"\u00E9\""},
  };
  for (const auto& c : cases) {
    const std::string extra =
        c.content_type.empty() ? "" : "Content-Type: " + c.content_type + "\r\n";
    TestServer server(answer_once(http_response(200, c.body, extra)));
    auto text =
        run([](std::shared_ptr<HttpClient> client, std::string url) -> runtime::Task<std::string> {
          auto response = co_await client->send(get(url));
          if (!response) co_return "send failed";
          auto text = co_await response->read_text();
          co_return text ? *text : "read failed";
        }(make_client(), server.url("/x")));
    EXPECT_EQ(text, c.text) << c.content_type;
  }
}

// Reads the request, sends `head`, then body bytes for as long as the client takes them.
TestServer::Script endless_body(std::string head) {
  return [head = std::move(head)](ServerConnection& connection) {
    if (!connection.read_request() || !connection.write(head)) return;
    const std::string piece(std::size_t{64} * 1024, 'x');
    const bool chunked = head.find("chunked") != std::string::npos;
    const std::string framed = chunked ? "10000\r\n" + piece + "\r\n" : piece;
    while (connection.write(framed)) {
    }
  };
}

TEST_F(ClientTest, ABodyReadWholeStopsAtTheBodyLimit) {
  constexpr std::size_t limit = 100'000;
  const std::string too_large =
      "error reading a body from connection: the body is larger than 100000 bytes";
  struct Case {
    std::string name;
    Method method;
    TestServer::Script script;
    bool as_text;
    std::optional<std::size_t> body_size;  // none: refused as too large
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string until_close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const Case cases[] = {
      {"endless chunked answer to a GET", Method::get, endless_body(chunked), false, {}},
      {"endless answer to a POST, read as text", Method::post, endless_body(until_close), true, {}},
      {"a length over the limit, announced",
       Method::get,
       [](ServerConnection& connection) {
         if (!connection.read_request()) return;
         connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\nxx");
         connection.wait_for_peer_close(10s);
       },
       false,
       {}},
      {"one byte over, in chunks",
       Method::get,
       answer_once(chunked + "186a1\r\n" + std::string(limit + 1, 'x') + "\r\n0\r\n\r\n"),
       false,
       {}},
      {"exactly the limit", Method::get, answer_once(http_response(200, std::string(limit, 'x'))),
       false, limit},
      {"exactly the limit, until close", Method::post,
       answer_once(until_close + std::string(limit, 'x')), true, limit},
  };
  ClientOptions options;
  options.body_limit = limit;
  for (const auto& c : cases) {
    TestServer server(c.script);
    Request request = get(server.url("/x"));
    request.method = c.method;  // and no time-out: only the limit can end an endless body
    const auto body = run([](std::shared_ptr<HttpClient> client, Request request,
                             bool as_text) -> runtime::Task<Result<std::string, Error>> {
      auto response = co_await client->send(std::move(request));
      if (!response) co_return fail(response.error());
      if (as_text) {
        auto reading = response->read_text();
        co_return co_await std::move(reading);
      }
      auto reading = response->read_body();
      co_return co_await std::move(reading);
    }(make_client(options), request, c.as_text));
    if (c.body_size) {
      ASSERT_TRUE(body) << c.name << ": " << body.error().cause();
      EXPECT_EQ(body->size(), *c.body_size) << c.name;
    } else {
      ASSERT_FALSE(body) << c.name;
      EXPECT_EQ(body.error().kind(), Error::Kind::body) << c.name;
      EXPECT_EQ(body.error().message(), too_large) << c.name;
      EXPECT_FALSE(body.error().is_timeout()) << c.name;
    }
  }
}

TEST_F(ClientTest, AHeadDeadlineGivesUpOnAServerThatNeverAnswersItsHead) {
  struct Case {
    std::string name;
    TestServer::Script script;
  };
  const Case cases[] = {
      {"silent",
       [](ServerConnection& connection) {
         connection.read_request();
         connection.wait_for_peer_close(10s);
       }},
      {"only informational heads",
       [](ServerConnection& connection) {
         if (!connection.read_request()) return;
         while (connection.write("HTTP/1.1 102 Processing\r\n\r\n")) {
           std::this_thread::sleep_for(10ms);
         }
       }},
  };
  for (const auto& c : cases) {
    TestServer server(c.script);
    Request request = get(server.url("/x"));
    request.head_timeout = 300ms;
    const auto fetched = fetch_now(make_client(), request);
    ASSERT_TRUE(fetched.error) << c.name;
    EXPECT_EQ(fetched.error->kind(), Error::Kind::send) << c.name;
    EXPECT_EQ(fetched.error->message(), "error sending request for url (" + server.url("/x") + ")")
        << c.name;
    EXPECT_TRUE(fetched.error->is_timeout()) << c.name;
  }
}

TEST_F(ClientTest, AHeadDeadlineLeavesTheBodyUnlimited) {
  TestServer server([](ServerConnection& connection) {
    if (!connection.read_request()) return;
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    std::this_thread::sleep_for(600ms);
    connection.write("cd");
  });
  Request request = get(server.url("/x"));
  request.head_timeout = 200ms;
  request.keep_alive = KeepAlive{};
  const auto fetched = fetch_now(make_client(), request);
  ASSERT_FALSE(fetched.error) << fetched.error->cause();
  EXPECT_EQ(fetched.body, "abcd");
}

}  // namespace
}  // namespace halvane::net::testing
