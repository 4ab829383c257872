// Streamed bodies, cancelling them, https, and many requests leaving nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "client_fixture.hpp"
#include "test_server.hpp"

namespace halvane::net::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Frames one piece of a chunked body as the size in lowercase hex, CRLF, the bytes and CRLF. For
// example, "first" (5 bytes) becomes "5\r\nfirst\r\n", and a 10000-byte piece would start
// "2710\r\n".
std::string chunk(std::string_view data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// An event stream: the head, then each event as a chunk of its own after `pause`.
TestServer::Script event_stream(std::vector<std::string> events, std::chrono::milliseconds pause) {
  // Serves the connection's requests in turn until the peer closes. Any target other than /stream
  // gets a plain "after" answer, so one kept-alive connection can carry both the stream and a
  // follow-up request.
  return [events = std::move(events), pause](ServerConnection& connection) {
    while (auto request = connection.read_request()) {
      if (request->target != "/stream") {
        connection.write(http_response(200, "after"));
        continue;
      }
      // The head has chunked transfer and no Content-Length, so the client can only find the
      // body's end at the zero-size chunk written after the loop.
      connection.write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
      for (const auto& event : events) {
        // Sleeping before every event leaves a gap of `pause` between chunks, so the client must
        // hand each one out as it arrives rather than after the whole body.
        std::this_thread::sleep_for(pause);
        connection.write(chunk(event));
      }
      // The zero-size last chunk ends the body and leaves the connection usable for the next
      // request read by the while loop.
      connection.write("0\r\n\r\n");
    }
  };
}

// Sends a GET and collects every chunk until the body ends. A failed send or a failed read becomes
// a text entry in the result, so a test can compare one vector whatever happened.
runtime::Task<std::vector<std::string>> read_all_chunks(std::shared_ptr<HttpClient> client,
                                                        std::string url) {
  std::vector<std::string> chunks;
  auto response = co_await client->send(get(std::move(url)));
  if (!response) co_return std::vector<std::string>{"send failed: " + response.error().cause()};
  for (;;) {
    auto piece = co_await response->read_chunk();
    // The piece is an error, the end of the body (an empty optional), or the next chunk. An error
    // ends the loop after noting its cause.
    if (!piece) {
      chunks.push_back("read failed: " + piece.error().cause());
      break;
    }
    if (!*piece) break;
    chunks.push_back(std::move(**piece));
  }
  co_return chunks;
}

TEST_F(ClientTest, StreamsChunksAsTheyArriveWithNoTimeLimit) {
  const std::vector<std::string> events = {"event: status\n", "data: {\"a\":1}\n\n",
                                           ": silence follows\n"};
  // Three events 400 ms apart, so the stream lasts about 1.2 s, far beyond the 100 ms connect
  // timeout set below.
  TestServer server(event_stream(events, 400ms));
  ClientOptions options;
  options.connect_timeout = 100ms;  // far shorter than the pauses: no timer may cut the stream
  auto client = make_client(options);
  // Equality with `events` needs each event delivered as exactly one chunk, in order, and no error
  // entry.
  EXPECT_EQ(run(read_all_chunks(client, server.url("/stream"))), events);
  // Read to its end, the stream's connection serves the next request.
  const auto after = fetch_now(client, get(server.url("/after")));
  ASSERT_FALSE(after.error);
  // A single accepted connection shows that the request for /after reused the stream's connection
  // once the stream was read to its end.
  EXPECT_EQ(server.connection_count(), 1);
}

TEST_F(ClientTest, NeverHandsOutMoreOfABodyThanAsked) {
  const std::string body(10000, 'x');
  TestServer server([&body](ServerConnection& connection) {
    // Answers one request with a 10000-byte body framed by Content-Length, not by chunks.
    if (connection.read_request()) connection.write(http_response(200, body));
  });
  auto sizes = run([](std::shared_ptr<HttpClient> client,
                      std::string url) -> runtime::Task<std::vector<std::size_t>> {
    std::vector<std::size_t> sizes;
    auto response = co_await client->send(get(std::move(url)));
    if (!response) co_return sizes;
    // Asks for at most 1000 bytes per piece. The loop stops on an error (the while condition) or
    // on the empty optional that marks the body's end.
    while (auto piece = co_await response->read_chunk(1000)) {
      if (!*piece) break;
      sizes.push_back((*piece)->size());
    }
    co_return sizes;
  }(make_client(), server.url("/big")));
  std::size_t total = 0;
  for (auto size : sizes) {
    // Each piece must hold 1 to 1000 bytes, and the sum must equal 10000, so the body takes at
    // least 10 pieces and none is lost or oversized.
    EXPECT_LE(size, 1000U);
    EXPECT_GT(size, 0U);
    total += size;
  }
  EXPECT_EQ(total, body.size());
}

// Sends the head and one chunk, then nothing; notes whether the client hung up.
struct SilentStream {
  // Set by the server's connection thread and polled by the test thread, hence atomic. It is
  // declared before `server`, so it is initialised before the server thread can write it.
  std::atomic<bool> peer_closed{false};
  TestServer server{[this](ServerConnection& connection) {
    if (!connection.read_request()) return;
    // After the head and the chunk "first", nothing more is sent. A second client read can then
    // only end by the client closing, or by the server's own 10 s wait running out.
    connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("first"));
    peer_closed = connection.wait_for_peer_close(10s);
  }};

  // Whether the server saw the client hang up, given as long as a loaded machine may take.
  bool hung_up() const {
    // Polls every 5 ms and gives up after 10 s.
    const auto deadline = Clock::now() + 10s;
    while (!peer_closed) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(ClientTest, ClosingAStreamEndsTheReadInProgress) {
  SilentStream stream;
  auto client = make_client();
  Clock::duration waited{};
  const auto outcome = run(
      [](std::shared_ptr<HttpClient> client, std::string url,
         Clock::duration& waited) -> runtime::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto response = co_await client->send(get(std::move(url)));
        if (!response) co_return seen;
        auto first = co_await response->read_chunk();
        // Records the chunk only when the read neither failed nor reached the body's end.
        seen.push_back(first && *first ? **first : "no first chunk");
        // Another task closes the response while this one waits for a chunk that never comes.
        Response* open = &*response;
        // The spawned task sleeps 100 ms and then closes the response through the pointer.
        // Meanwhile this task stays suspended in the second read, with `response` still alive.
        boost::asio::co_spawn(
            co_await boost::asio::this_coro::executor,
            [](Response* open) -> runtime::Task<void> {
              co_await runtime::sleep_for(100ms);
              open->close();
            }(open),
            boost::asio::detached);
        // Timing the second read shows whether it was ended by the close after about 100 ms, or
        // only by the server hanging up after 10 s.
        const auto start = Clock::now();
        auto second = co_await response->read_chunk();
        waited = Clock::now() - start;
        // Both the interrupted read and a later read on the closed response must fail with the
        // same error message.
        seen.push_back(second ? "read went on" : second.error().message());
        auto third = co_await response->read_chunk();
        seen.push_back(third ? "read went on" : third.error().message());
        co_return seen;
      }(client, stream.server.url("/stream"), waited),
      2);
  EXPECT_LT(waited, 5s);  // the server itself hangs up only after 10 s
  EXPECT_EQ(outcome, (std::vector<std::string>{"first", "error reading a body from connection",
                                               "error reading a body from connection"}));
  // Closing must also release the socket, which the server sees as the peer hanging up.
  EXPECT_TRUE(stream.hung_up());
}

TEST_F(ClientTest, CancellingOrDroppingAStreamClosesItsConnection) {
  {
    // The caller's own cancellation: a read raced against a timer.
    SilentStream stream;
    // First case: the caller itself cancels a pending read.
    const bool read_lost = run(
        [](std::shared_ptr<HttpClient> client, std::string url) -> runtime::Task<bool> {
          using namespace boost::asio::experimental::awaitable_operators;
          auto response = co_await client->send(get(std::move(url)));
          if (!response) co_return false;
          [[maybe_unused]] auto first = co_await response->read_chunk();
          // The read waits for a chunk that never comes, so the 100 ms timer is meant to win the
          // race.
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
          // With `||`, the operation that finishes first wins and the other is cancelled. Index 1
          // means the timer won and the read was cancelled while waiting.
          auto winner =
              co_await (response->read_chunk() || timer.async_wait(boost::asio::use_awaitable));
          co_return winner.index() == 1;
        }(make_client(), stream.server.url("/stream")),
        2);
    EXPECT_TRUE(read_lost);
    // The cancelled read must leave the connection closed, not kept for reuse.
    EXPECT_TRUE(stream.hung_up());
  }
  {
    SilentStream stream;
    // Second case: the response goes out of scope with its body unread, and the server must still
    // see the connection closed.
    run([](std::shared_ptr<HttpClient> client, std::string url) -> runtime::Task<bool> {
      auto response = co_await client->send(get(std::move(url)));
      co_return response.has_value();  // dropped with its body unread
    }(make_client(), stream.server.url("/stream")));
    EXPECT_TRUE(stream.hung_up());
  }
}

TEST_F(ClientTest, HttpsVerifiesTheServerAgainstTheTrustStore) {
  TestAuthority authority;
  TestServer server(
      answer_each([](const RecordedRequest&) { return http_response(200, "secure"); }),
      authority.server_files());
  const std::string port = std::to_string(server.port());
  {
    // Points SSL_CERT_FILE at the test authority for this block only. The client made inside is
    // expected to trust that file.
    ScopedEnv trust("SSL_CERT_FILE", authority.ca_file());
    auto client = make_client();
    // Two fetches on one client. A connection count of 1 shows the TLS connection was reused, and
    // the recorded SNI "localhost" comes from the URL's host.
    for (int i = 0; i < 2; ++i) {
      const auto fetched = fetch_now(client, get("https://localhost:" + port + "/update.json"));
      ASSERT_FALSE(fetched.error) << fetched.error->cause();
      EXPECT_EQ(fetched.body, "secure");
    }
    EXPECT_EQ(server.connection_count(), 1);
    EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});

    // The certificate names localhost, not the address.
    const std::string by_address = "https://127.0.0.1:" + port + "/update.json";
    // The same server reached by address. The certificate only has subjectAltName DNS:localhost,
    // so verification must fail with a cause mentioning a mismatch.
    const auto mismatch = fetch_now(client, get(by_address));
    ASSERT_TRUE(mismatch.error);
    EXPECT_EQ(mismatch.error->message(), "error sending request for url (" + by_address + ")");
    EXPECT_NE(mismatch.error->cause().find("mismatch"), std::string::npos)
        << mismatch.error->cause();
  }
  // Without the test authority the system's store doesn't know the server.
  ScopedEnv system_store("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
  // A new client made while SSL_CERT_FILE names a system bundle that lacks the test authority. The
  // send must fail with a cause mentioning the certificate.
  const auto untrusted = fetch_now(make_client(), get("https://localhost:" + port + "/"));
  ASSERT_TRUE(untrusted.error);
  EXPECT_EQ(untrusted.error->kind(), Error::Kind::send);
  EXPECT_NE(untrusted.error->cause().find("certificate"), std::string::npos)
      << untrusted.error->cause();
}

// Of every 20 requests, one has its body cut short, one is hung up on, one finds no server.
std::string soak_url(int n, const std::string& base, const std::string& refused) {
  // Picks a target by n % 20. For example, n = 23 gives 3 (/cut), n = 29 gives 9 (/hang-up), n =
  // 35 gives 15 (refused), and every other remainder gives /ok, so 3 of every 20 requests fail.
  switch (n % 20) {
    case 3:
      return base + "/cut";
    case 9:
      return base + "/hang-up";
    case 15:
      return refused;
    default:
      return base + "/ok";
  }
}

TEST_F(ClientTest, ManyRequestsWithFailuresLeaveNoDescriptorBehind) {
  // The io_context opens its reactor's descriptors on first use and keeps them: open them now.
  { boost::asio::steady_timer opens_the_reactor(context_); }
  // The refused port's socket is held for the whole test process: reserve it before counting.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  // Counted only after the reactor's descriptors and the refused port's socket exist, so neither
  // shows up as a difference at the end.
  const int descriptors_before = open_descriptor_count();
  {
    TestServer server([](ServerConnection& connection) {
      while (auto request = connection.read_request()) {
        if (request->target == "/cut") {
          // Promises 100 bytes but sends 7 and returns. The connection closes with the body short.
          connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
          return;
        }
        // Closes the connection without any answer.
        if (request->target == "/hang-up") return;
        connection.write(http_response(200, "ok"));
      }
    });
    auto client = make_client();
    constexpr int workers = 32;
    // 10000 / 32 + 1 = 313 requests per worker, so 32 × 313 = 10016 requests in all, at least
    // 10000.
    constexpr int per_worker = 10000 / workers + 1;
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    run(
        [&]() -> runtime::Task<bool> {
          auto executor = co_await boost::asio::this_coro::executor;
          for (int w = 0; w < workers; ++w) {
            // Each worker gets its own copies of the client pointer and the URLs, plus references
            // to the two shared atomic counters. All workers run detached on the same executor.
            boost::asio::co_spawn(
                executor,
                [](std::shared_ptr<HttpClient> client, std::string base, std::string refused, int w,
                   std::atomic<int>& succeeded, std::atomic<int>& failed) -> runtime::Task<void> {
                  for (int i = 0; i < per_worker; ++i) {
                    // Numbers every request once across all workers, from 0 up to 10015.
                    const int n = w * per_worker + i;
                    auto fetched = co_await fetch(client, get(soak_url(n, base, refused)));
                    (fetched.error ? failed : succeeded)++;
                  }
                }(client, server.url(""), refused, w, succeeded, failed),
                boost::asio::detached);
          }
          co_return true;
        }(),
        4);
    EXPECT_EQ(succeeded + failed, workers * per_worker);
    int meant_to_fail = 0;
    // Recomputes the expected failures with the same soak_url. An empty base makes every
    // succeeding target exactly "/ok". For 10016 requests this is 500 × 3 for the full cycles,
    // plus 3 for n 10000 to 10015, which is 1503.
    for (int n = 0; n < workers * per_worker; ++n) {
      meant_to_fail += soak_url(n, "", refused) != "/ok" ? 1 : 0;
    }
    EXPECT_EQ(failed, meant_to_fail);
  }
  // By now the block has destroyed the client and the server, so every descriptor they opened must
  // be closed again.
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

}  // namespace
}  // namespace halvane::net::testing
