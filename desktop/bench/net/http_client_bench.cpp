// Keep-alive GET throughput of our client beside libcurl's easy interface, both against the
// same keep-alive server on 127.0.0.1 (in process, on a thread of its own). One request at a time
// on one kept-alive connection for both; ours also with many requests in flight.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The one body every response carries; each benchmark counts a request as failed when the body it
// gets back differs from this one in length.
constexpr std::string_view answer_body = R"({"tor_bootstrap":100,"wifi_connected":true})";

using Task = halvane::runtime::Task<void>;

// Answers requests on one socket in turn, each with the same response built once before the loop
// (prepare_payload sets its Content-Length), until a read or write fails or a request does not ask
// to be kept alive. The buffer lives outside the loop so bytes read past one request stay for the
// next.
Task serve_connection(tcp::socket socket) {
  beast::flat_buffer buffer;
  // 11 is HTTP/1.1 in Beast's version numbering.
  http::response<http::string_body> response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = std::string(answer_body);
  response.prepare_payload();
  for (;;) {
    http::request<http::string_body> request;
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, request,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Set on every turn so the Connection header of the shared response follows the request just
    // read.
    response.keep_alive(request.keep_alive());
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !request.keep_alive()) co_return;
  }
}

Task accept_connections(tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    // Errors come back through ec instead of being thrown, so a failed accept ends the loop
    // quietly.
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Without Nagle's algorithm a small response goes out at once instead of waiting behind an
    // unacknowledged segment.
    socket.set_option(tcp::no_delay(true));
    // Each connection runs detached on the acceptor's executor, so every connection shares the
    // server's single thread.
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket)), asio::detached);
  }
}

// A keep-alive server on 127.0.0.1 with a port of its own, answering every request alike.
class KeepAliveServer {
 public:
  // Port 0 lets the system pick a free port, which url() reads back. The accept loop is spawned
  // before the thread starts running the context.
  KeepAliveServer() : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(context_, accept_connections(acceptor_), asio::detached);
    threads_.emplace_back([this] { context_.run(); });
  }
  ~KeepAliveServer() {
    // stop() makes run() return on the server thread even with the accept loop still pending, so
    // the join cannot hang.
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/config";
  }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

KeepAliveServer& server() {
  // Built on first use by any benchmark and shared by all of them until the program exits.
  static KeepAliveServer instance;
  return instance;
}

// True only when sending and reading the body both succeed and the body has the expected length.
// The client is held by value, so it lives as long as the coroutine.
halvane::runtime::Task<bool> get_once(std::shared_ptr<halvane::net::HttpClient> client,
                                      std::string url) {
  halvane::net::Request request;
  request.url = std::move(url);
  auto response = co_await client->send(std::move(request));
  if (!response) co_return false;
  auto body = co_await response->read_body();
  co_return body && body->size() == answer_body.size();
}

void BM_HalvaneKeepAliveGet(benchmark::State& state) {
  asio::io_context context;
  auto client = halvane::net::HttpClient::build({}, context.get_executor());
  if (!client) throw std::runtime_error(client.error());
  const std::string url = server().url();
  std::size_t failures = 0;
  for (auto _ : state) {
    asio::co_spawn(context, get_once(*client, url),
                   [&](const std::exception_ptr&, bool ok) { failures += ok ? 0 : 1; });
    // run() leaves the context stopped once it runs out of work, so every iteration must restart
    // it before running the next request to completion.
    context.restart();
    context.run();
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HalvaneKeepAliveGet)->UseRealTime();

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  // Returning fewer bytes than given would make libcurl abort the transfer.
  return size * count;
}

// One easy handle serves every iteration, so libcurl can reuse its connection between performs;
// the body is cleared before each one.
void BM_CurlEasyKeepAliveGet(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = server().url();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  std::size_t failures = 0;
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != answer_body.size()) ++failures;
  }
  curl_easy_cleanup(curl);
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlEasyKeepAliveGet)->UseRealTime();

// Many requests in flight at once over a pool of kept-alive connections, on one or more threads.
void BM_HalvaneKeepAliveGetConcurrent(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  const int thread_count = static_cast<int>(state.range(1));
  asio::io_context context;
  // Keeps the worker threads in run() while the context is idle between iterations.
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(thread_count));
  for (int t = 0; t < thread_count; ++t) threads.emplace_back([&] { context.run(); });
  halvane::net::ClientOptions options;
  // Lets every connection of one batch stay idle in the pool for the next batch.
  options.max_idle_per_host = static_cast<std::size_t>(in_flight);
  auto client = halvane::net::HttpClient::build(options, context.get_executor());
  if (!client) throw std::runtime_error(client.error());
  const std::string url = server().url();
  std::mutex mutex;
  std::condition_variable all_done;
  int pending = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    // Set before any request is spawned; handlers on the worker threads count down under the mutex
    // and wake this thread at zero. With {64, 4}, 64 requests per iteration run over 4 threads.
    pending = in_flight;
    for (int i = 0; i < in_flight; ++i) {
      asio::co_spawn(context, get_once(*client, url), [&](const std::exception_ptr&, bool ok) {
        std::lock_guard lock(mutex);
        failures += ok ? 0 : 1;
        if (--pending == 0) all_done.notify_one();
      });
    }
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return pending == 0; });
  }
  // The client is dropped before the guard so the worker threads are still running while it lets
  // go, then run() returns once no work is left.
  client->reset();
  work.reset();
  for (auto& thread : threads) thread.join();
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_HalvaneKeepAliveGetConcurrent)->Args({64, 1})->Args({64, 4})->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // libcurl's global state is set up before any easy handle and torn down after every benchmark
  // has finished.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
