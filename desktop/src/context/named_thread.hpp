// Runs one function on a new named thread with a stack of a chosen size and waits for it, so
// that deep work (building the application context) doesn't depend on the caller's stack.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace halvane_app::context {

struct ThreadFailure {
  enum class Kind {
    not_started,  // the thread could not be created: `description` is the system's reason
    failed,       // the function ended by an exception: `description` is its text
  };
  Kind kind = Kind::not_started;
  std::string description;
};

// Longest thread name the system keeps (without its terminating zero); longer names are cut.
inline constexpr std::size_t kSystemThreadNameLength = 15;

// Starts `body` on a thread of `stack_size` bytes named `name` (cut to the system's limit) and
// joins it at once.
halvane::Result<void, ThreadFailure> run_joined(std::string_view name, std::size_t stack_size,
                                                std::function<void()> body);

// The same, for a function with a result, which may be move-only.
template <class Body, class Value = std::invoke_result_t<Body&>>
requires(!std::is_void_v<Value>) halvane::Result<Value, ThreadFailure> run_joined(
    std::string_view name, std::size_t stack_size, Body body) {
  std::optional<Value> value;
  auto ran = run_joined(name, stack_size, [&] { value.emplace(body()); });
  if (!ran) return halvane::fail(std::move(ran).error());
  return std::move(*value);
}

}  // namespace halvane_app::context
