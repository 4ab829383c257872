// Starts the shared run time with tasks that never finish: one sleeping in a loop, one reading
// an event stream from a local server that stays silent. Then leaves as its argument says:
// "return" returns from main, "exit-in-task" calls exit() from a run-time thread, and "shutdown"
// ends the run time first while other tasks keep OpenSSL busy on every run-time thread (each
// loading the trust store, as the update check does), then returns.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
namespace runtime = halvane::runtime;
using namespace std::chrono_literals;

namespace {

runtime::Task<void> silent_stream_server(asio::ip::tcp::acceptor& acceptor) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  char request[1024];
  co_await socket.async_read_some(asio::buffer(request), asio::use_awaitable);
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
  co_await socket.async_read_some(asio::buffer(request), asio::use_awaitable);  // for ever
}

runtime::Task<void> follow_stream(std::shared_ptr<halvane::net::HttpClient> client, std::string url,
                                  std::promise<void>& opened) {
  halvane::net::Request request;
  request.url = std::move(url);
  auto response = co_await client->send(std::move(request));
  if (!response) {
    std::cout << "send failed: " << response.error().cause() << std::endl;
    std::_Exit(2);
  }
  opened.set_value();
  [[maybe_unused]] auto never = co_await response->read_chunk();  // waits for ever
}

runtime::Task<void> tick() {
  for (;;) co_await runtime::sleep_for(5ms);
}

runtime::Task<void> load_trust_stores(std::atomic<int>& loaded) {
  for (;;) {
    auto client = halvane::net::HttpClient::build();
    if (!client) {
      std::cout << "build failed: " << client.error() << std::endl;
      std::_Exit(5);
    }
    ++loaded;
    co_await runtime::sleep_for(0ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "return";
  asio::ip::tcp::acceptor acceptor(runtime::context(), {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  runtime::spawn(runtime::executor(), silent_stream_server(acceptor), "server");

  auto client = halvane::net::HttpClient::build();
  if (!client) return 3;
  std::promise<void> opened;
  runtime::spawn(runtime::executor(),
                 follow_stream(*client, "http://127.0.0.1:" + std::to_string(port) + "/s", opened),
                 "stream");
  runtime::spawn(runtime::executor(), tick(), "tick");
  if (opened.get_future().wait_for(10s) != std::future_status::ready) return 4;
  std::cout << "stream open" << std::endl;

  if (mode == "shutdown") {
    std::atomic<int> loaded{0};
    for (std::size_t i = 0; i < runtime::thread_count(); ++i) {
      runtime::spawn(runtime::executor(), load_trust_stores(loaded), "trust store");
    }
    while (loaded.load() < 2) std::this_thread::sleep_for(1ms);
    runtime::shutdown();
    return 0;
  }
  if (mode == "exit-in-task") {
    runtime::spawn(
        runtime::executor(),
        []() -> runtime::Task<void> {
          co_await runtime::sleep_for(20ms);
          std::exit(0);
        }(),
        "exit");
    for (;;) std::this_thread::sleep_for(1s);
  }
  return 0;
}
