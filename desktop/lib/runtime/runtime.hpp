// The back end's asynchronous run time: one Asio io_context run by one thread per processor,
// created on first use and shared by every task of the process. Tasks are C++20 coroutines
// (`boost::asio::awaitable`); code that runs tasks takes an executor, so tests can hand it an
// io_context of their own instead of the shared one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <string>

namespace halvane::runtime {

using Executor = boost::asio::any_io_executor;

// Tasks are awaited in two steps throughout the project:
//
//   auto sending = client->send(std::move(request));
//   auto response = co_await std::move(sending);
//
// because g++ 12 miscompiles temporaries inside a co_await expression: an aggregate built in the
// operand, as in `co_await send(Request{url, 1})` or `co_await check(Request{url, 1})` with a
// const reference parameter, has its destructor run twice once the awaited task has suspended
// (AddressSanitizer reports a double free, or "attempting free on address which was not
// malloc()-ed" for a short string; without it the heap is silently corrupted). g++ 12 also
// refuses to compile some braced lists there ("array used as initializer"). Naming the task
// first leaves no temporary in the co_await expression, whatever the arguments are.
template <class T = void>
using Task = boost::asio::awaitable<T>;

// The shared io_context. The first call starts its worker threads; they run until shutdown()
// or, in a program that never calls it, until the process exits.
boost::asio::io_context& context();

// The shared io_context's executor.
Executor executor();

// How many worker threads the shared io_context has (one per processor, at least one).
std::size_t thread_count();

// Starts `task` on `executor` and lets it run on its own. Nothing is logged for a task that
// ends normally; a task that ends with an exception has it reported on the standard error
// stream with `name`, so a failure never goes unnoticed and never takes the process down.
void spawn(const Executor& executor, Task<void> task, std::string name);

// Ends the shared run time: stops its worker threads and joins them, then destroys every task
// still suspended, which releases what the tasks hold (clients, connections, timers). A program
// calls it once as it ends, before its exit handlers run: those tear down libraries (OpenSSL's
// among them) that a worker may still be using, and a worker that has ended has released its
// per-thread state in those libraries itself. Work handed to the run time afterwards never runs.
// Called from a worker thread, it only stops the others. Does nothing if the run time never
// started.
void shutdown();

// Suspends the calling task for `duration` without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace halvane::runtime
