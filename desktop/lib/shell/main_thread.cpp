/*
 * Moves work onto the thread that built MainThread by attaching one-shot idle sources to the
 * default GLib context. run_and_wait blocks other threads on State's condition variable until the
 * posted work marks its Waiter done or stop() sets the flag.
 */
#include "shell/main_thread.hpp"

namespace halvane::shell {

namespace {

struct Posted {
  std::function<void()> work;
  std::shared_ptr<void> keep;  // the MainThread state, so `stopped` can be read
  const std::atomic<bool>* stopped;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  // The flag is read when the loop dispatches, not when posting, so work queued before stop() is
  // dropped.
  if (!posted->stopped->load()) posted->work();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  std::unique_ptr<Posted> owned(static_cast<Posted*>(data));
}

}  // namespace

MainThread::MainThread() : owner_(std::this_thread::get_id()), context_(g_main_context_default()) {}

void MainThread::post(std::function<void()> work) {
  if (stopped()) return;
  auto posted = std::make_unique<Posted>(Posted{std::move(work), state_, &state_->stopped});
  // Always through the loop, even on the main thread: callers rely on the work running later.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // Ownership of Posted passes to the source here, and free_posted deletes it when the source is
  // destroyed, whether or not the work ran.
  g_source_set_callback(source, run_posted, posted.release(), free_posted);
  g_source_attach(source, context_);
  g_source_unref(source);
}

Result<void> MainThread::run_and_wait(std::function<void()> work) {
  if (is_current()) {
    if (stopped()) return fail("the application has ended");
    work();
    return {};
  }
  struct Waiter {
    bool done = false;
  };
  auto waiter = std::make_shared<Waiter>();
  auto state = state_;
  post([work = std::move(work), waiter, state] {
    work();
    std::lock_guard lock(state->mutex);
    waiter->done = true;
    state->changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  // done is set under this mutex, so its notify cannot be missed between the predicate check and
  // the wait.
  state->changed.wait(lock, [&] { return waiter->done || state->stopped.load(); });
  if (!waiter->done) return fail("the application has ended");
  return {};
}

void MainThread::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped.store(true);
  state_->changed.notify_all();
}

}  // namespace halvane::shell
