// What the client's integration tests share: an io_context of the test's own, run until the
// test's task is done, and a client on it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace halvane::net::testing {

// What one request ended with, read whole.
struct Fetched {
  unsigned status = 0;
  std::string body;
  std::optional<Error> error;
};

inline runtime::Task<Fetched> fetch(std::shared_ptr<HttpClient> client, Request request) {
  Fetched fetched;
  auto response = co_await client->send(std::move(request));
  if (!response) {
    fetched.error = response.error();
    co_return fetched;
  }
  fetched.status = response->status();
  auto body = co_await response->read_body();
  if (body) {
    fetched.body = std::move(*body);
  } else {
    fetched.error = body.error();
  }
  co_return fetched;
}

inline Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> make_client(ClientOptions options = {}) {
    auto built = HttpClient::build(options, context_.get_executor());
    if (!built) throw std::runtime_error(built.error());
    return *built;
  }

  // Runs `task` to its end on the test's io_context with `threads` threads.
  template <class T>
  T run(runtime::Task<T> task, int threads = 1) {
    std::optional<T> result;
    context_.restart();
    auto done =
        boost::asio::co_spawn(context_, keep(std::move(task), result), boost::asio::use_future);
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) helpers.emplace_back([this] { context_.run(); });
    context_.run();
    for (auto& helper : helpers) helper.join();
    done.get();
    return std::move(*result);
  }

  Fetched fetch_now(const std::shared_ptr<HttpClient>& client, Request request) {
    return run(fetch(client, std::move(request)));
  }

  boost::asio::io_context context_;

 private:
  template <class T>
  static runtime::Task<void> keep(runtime::Task<T> task, std::optional<T>& result) {
    result.emplace(co_await std::move(task));
  }
};

}  // namespace halvane::net::testing
