// The thread that builds the context: its stack, its name, its result and its failures.
#include "context/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <stdexcept>

#include "context/context.hpp"

namespace halvane_app::context {
namespace {

struct SeenFromInside {
  std::size_t stack_size = 0;
  std::string name;
};

// Reports the stack size and name of whichever thread calls it, so the tests can run it as the
// thread's body.
SeenFromInside look_around() {
  SeenFromInside seen;
  pthread_attr_t attributes;
  // If the attributes cannot be read, stack_size stays 0 and the stack checks fail.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack_size);
    pthread_attr_destroy(&attributes);
  }
  // Linux keeps a thread name of at most 15 bytes plus the terminator, so this buffer holds any
  // name it returns.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  return seen;
}

TEST(NamedThread, RunsOnAnEightMebibyteStackUnderTheCutName) {
  auto seen = run_joined(kContextThreadName, kContextThreadStackSize, look_around);
  ASSERT_TRUE(seen) << seen.error().description;
  EXPECT_GE(seen->stack_size, 8u * 1024 * 1024);
  // The reported size may exceed the 8 MiB asked for, but by less than 64 KiB.
  EXPECT_LT(seen->stack_size, 8u * 1024 * 1024 + 64 * 1024);
  EXPECT_EQ(kContextThreadName.size(), 32u);
  // The 32-character name "halvane-context-generated-create" cut to its first 15 characters.
  EXPECT_EQ(seen->name, "halvane-context");
}

TEST(NamedThread, HandsBackAMoveOnlyResult) {
  // A unique_ptr cannot be copied, so the result has to be moved back out of the thread.
  auto value = run_joined("short", std::size_t{1} << 20, [] { return std::make_unique<int>(7); });
  ASSERT_TRUE(value);
  EXPECT_EQ(**value, 7);
}

TEST(NamedThread, AnExceptionOnTheThreadIsAFailure) {
  auto failed = run_joined("thrower", std::size_t{1} << 20, []() -> int {
    throw std::runtime_error("the compiled-in configuration is invalid");
  });
  ASSERT_FALSE(failed);
  // An exception thrown by the function is caught and turned into this kind, with its what() text
  // as the description.
  EXPECT_EQ(failed.error().kind, ThreadFailure::Kind::failed);
  EXPECT_EQ(failed.error().description, "the compiled-in configuration is invalid");
  // The failure's own report, then the fixed line.
  EXPECT_EQ(context_failure_text(failed.error()),
            "thread 'halvane-context-generated-create' failed: the compiled-in configuration is "
            "invalid\nthe generated context panicked during creation");
}

TEST(NamedThread, AThreadThatCannotStartIsReportedWithTheSystemsReason) {
  bool ran = false;
  // A 1-byte stack is refused with EINVAL (22) before the thread exists, so the function never
  // runs.
  auto failed = run_joined("tiny", 1, [&] { ran = true; });  // below the smallest stack
  ASSERT_FALSE(failed);
  EXPECT_FALSE(ran);
  EXPECT_EQ(failed.error().kind, ThreadFailure::Kind::not_started);
  EXPECT_EQ(failed.error().description, "Invalid argument (os error 22)");
  EXPECT_EQ(context_failure_text(failed.error()),
            "unable to create thread with 8MiB stack: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace halvane_app::context
