/*
 * Records the detector's event and tray calls in one mutex-guarded list that tests wait on through
 * a condition variable. Both snapshot and lock probing read the state through read_into, which
 * copies what the read yields into a promise. With a probed handle, a private io_context runs on
 * its own thread, and each recorded call spawns a read there and waits up to 500 ms to learn
 * whether the state's lock was free. DetectorRun builds the state, the recorder and an HttpClient,
 * spawns detector_task on its io_context and runs it on two threads until destruction.
 */
#include "recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>

#include "net/http_client.hpp"

namespace halvane_app::detector::testing {
namespace {

using halvane::runtime::Task;

// The promise is shared so that a read which finishes after its waiter stopped waiting still sets
// a promise that exists.
Task<void> read_into(state::DetectorStateHandle state,
                     std::shared_ptr<std::promise<state::DetectorState>> seen) {
  auto reading = state->read();
  auto view = co_await std::move(reading);
  seen->set_value(*view);
}

}  // namespace

// io.run() drives the read on the calling thread; future.get() then returns the copy it set.
state::DetectorState snapshot(const state::DetectorStateHandle& state) {
  boost::asio::io_context io;
  auto seen = std::make_shared<std::promise<state::DetectorState>>();
  auto future = seen->get_future();
  boost::asio::co_spawn(io, read_into(state, seen), boost::asio::detached);
  io.run();
  return future.get();
}

Recorder::Recorder(state::DetectorStateHandle probed) : probed_(std::move(probed)) {
  // A null handle means no probe thread: entries keep lock_free and seen empty.
  if (!probed_) return;
  probe_io_ = std::make_unique<boost::asio::io_context>();
  probe_thread_ = std::thread([io = probe_io_.get()] {
    // The guard keeps run() from returning while no read is queued; only stop() in the destructor
    // ends it.
    auto work = boost::asio::make_work_guard(*io);
    io->run();
  });
}

Recorder::~Recorder() {
  if (!probe_io_) return;
  // stop() must come before join(), or the guarded run() would never return.
  probe_io_->stop();
  probe_thread_.join();
}

void Recorder::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  Entry entry;
  entry.text = std::string(event);
  // The bootstrap value is appended, so a payload with "tor_bootstrap":40 gives "status-updated
  // 40"; at() throws when the key is absent.
  if (event == "status-updated") {
    entry.text += ' ';
    entry.text += payload.at("tor_bootstrap").dump();
  }
  entry.payload = payload;
  add(std::move(entry));
}

void Recorder::update_tray(tray::TrayState state) {
  Entry entry;
  entry.text = "tray " + std::to_string(static_cast<int>(state));
  add(std::move(entry));
}

// Notes skip the lock probe, so their entries never carry lock_free or seen.
void Recorder::note(std::string text) {
  Entry entry;
  entry.text = std::move(text);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  changed_.notify_all();
}

void Recorder::add(Entry entry) {
  if (probe_io_) {
    // A reader on another thread: it gets through at once unless the detector holds the
    // write lock across this call. A free lock is seen within far less than the limit.
    auto seen = std::make_shared<std::promise<state::DetectorState>>();
    auto future = seen->get_future();
    boost::asio::co_spawn(*probe_io_, read_into(probed_, seen), boost::asio::detached);
    // On a timeout the spawned read stays queued and later fills the promise nobody reads any
    // more.
    if (future.wait_for(500ms) == std::future_status::ready) {
      entry.lock_free = true;
      entry.seen = future.get();
    } else {
      entry.lock_free = false;
    }
  }
  // The entry becomes visible only after the probe; notify_all wakes waiters of either wait_for
  // overload.
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  changed_.notify_all();
}

std::vector<Entry> Recorder::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> Recorder::sequence() const {
  std::vector<std::string> texts;
  for (const auto& entry : entries()) texts.push_back(entry.text);
  return texts;
}

bool Recorder::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate form absorbs spurious wakeups, returns at once if the count is already reached,
  // and gives the predicate's value at the limit.
  return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
}

bool Recorder::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& entry : entries_) {
      if (entry.text == text) return true;
    }
    return false;
  });
}

DetectorRun::DetectorRun(std::string stream_url, const Options& options)
    : state_(state::make_detector_state()),
      recorder_(std::make_shared<Recorder>(options.probe_locks ? state_ : nullptr)) {
  halvane::net::ClientOptions client_options;
  client_options.connect_timeout = options.connect_timeout;
  auto client = halvane::net::HttpClient::build(client_options, io_.get_executor());
  // A failed build becomes an exception carrying the client's error text.
  if (!client) throw std::runtime_error(client.error());

  DetectorSettings settings;
  settings.stream_url = std::move(stream_url);
  settings.pause_unit = options.pause_unit;
  if (options.head_timeout) settings.head_timeout = *options.head_timeout;
  // The lambda holds the Recorder by shared_ptr, so it stays valid for as long as the settings do;
  // the hook runs before the note.
  settings.switch_kill_switch_off = [recorder = recorder_, hook = options.on_kill_switch] {
    if (hook) hook();
    recorder->note(std::string(kKillSwitchNote));
  };
  // One Recorder fills both places, so events and tray changes land in a single sequence.
  AppHandle app{recorder_, recorder_};
  boost::asio::co_spawn(io_, detector_task(app, *client, state_, std::move(settings)),
                        boost::asio::detached);
  // The detector's handlers may run on either of the two threads.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

DetectorRun::~DetectorRun() {
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // The task is destroyed suspended with the io_context, after the members above.
}

}  // namespace halvane_app::detector::testing
