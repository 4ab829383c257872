// Runs one task of the shared run time to its end from a test's own thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"

namespace halvane::testing {

namespace detail {
template <class T>
runtime::Task<void> keep_result(runtime::Task<T> task, std::optional<T>& result) {
  result.emplace(co_await std::move(task));
}
}  // namespace detail

template <class T>
T run_task(runtime::Task<T> task) {
  std::optional<T> result;
  auto kept = detail::keep_result(std::move(task), result);
  boost::asio::co_spawn(runtime::executor(), std::move(kept), boost::asio::use_future).get();
  return std::move(*result);
}

}  // namespace halvane::testing
