/*
 * Runs one function on a new pthread with a chosen stack size and a name cut to the system limit,
 * then waits for it. run_joined puts the function and name into a heap Job, which it owns until
 * the join. run_job runs the function and records any exception's text in the Job. After the join,
 * run_joined reads that record and turns it into a ThreadFailure. ThreadAttributes releases the
 * pthread attributes only if they were initialised.
 */
#include "context/named_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace halvane_app::context {
namespace {

// Shared by both threads: the new thread writes failure, and the caller reads it only after
// pthread_join.
struct Job {
  std::function<void()> body;
  std::string system_name;
  std::optional<std::string> failure;
};

std::string os_error_text(int code) {
  // strerror's text followed by the number, for example "<text> (os error 11)".
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

void* run_job(void* argument) {
  auto* job = static_cast<Job*>(argument);
  // The name fits the system limit because run_joined has already cut it; a failure here is
  // ignored.
  pthread_setname_np(pthread_self(), job->system_name.c_str());  // a name is only a help
  // Exceptions are caught so that none escapes the thread function; their text becomes the Job's
  // failure.
  try {
    job->body();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "an exception of unknown type";
  }
  return nullptr;
}

// pthread_attr_t as a resource.
class ThreadAttributes {
 public:
  // The result of pthread_attr_init is kept so that the destructor destroys only initialised
  // attributes.
  ThreadAttributes() : status_(pthread_attr_init(&attributes_)) {}
  ~ThreadAttributes() {
    if (status_ == 0) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int status() const { return status_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  int status_;
};

}  // namespace

halvane::Result<void, ThreadFailure> run_joined(std::string_view name, std::size_t stack_size,
                                                std::function<void()> body) {
  auto job = std::make_unique<Job>();
  job->body = std::move(body);
  // For example, "halvane-context-generated-create" is cut to "halvane-context".
  job->system_name = std::string(name.substr(0, kSystemThreadNameLength));

  ThreadAttributes attributes;
  int status = attributes.status();
  // Each step runs only while status is 0, so the first nonzero code is the one reported as
  // not_started.
  if (status == 0) status = pthread_attr_setstacksize(attributes.get(), stack_size);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, attributes.get(), run_job, job.get());
  if (status != 0) {
    return halvane::fail(ThreadFailure{ThreadFailure::Kind::not_started, os_error_text(status)});
  }
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    // Only possible for a thread that isn't joinable: this one always is. The job must then
    // outlive the thread, so it is left to it.
    (void)job.release();  // NOLINT(bugprone-unused-return-value)
    return halvane::fail(ThreadFailure{ThreadFailure::Kind::failed,
                                       "cannot join the thread: " + os_error_text(joined)});
  }
  // Reading failure is safe here because the join has completed and the thread has finished
  // writing the Job.
  if (job->failure) return halvane::fail(ThreadFailure{ThreadFailure::Kind::failed, *job->failure});
  return {};
}

}  // namespace halvane_app::context
