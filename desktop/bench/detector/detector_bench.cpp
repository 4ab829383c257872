// The detector end to end on 127.0.0.1:
//  - latency: from a local box writing one status event to the event sink holding the parsed
//    status ("status-updated"), one event at a time; p50, p99 and the worst in microseconds;
//  - the same from the box writing to a bare socket holding the event's last byte, as the anchor;
//  - processor use while the box simulator sends 10 statuses a second for 10 s, measured with
//    getrusage over the whole process (which runs nothing but the detector), in percent of
//    one core.
// With HALVANE_BENCH_QUICK set (scripts/bench-quick), both only check that they work: a few
// events and one second of statuses, no figures worth keeping.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/detector/scripted_box.hpp"
#include "../../tests/detector/sim_process.hpp"
#include "detector/detector.hpp"
#include "logging/logging.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool kQuick = std::getenv("HALVANE_BENCH_QUICK") != nullptr;
namespace detector = halvane_app::detector;
namespace testing = halvane_app::detector::testing;

// Notes when each status arrives, by its uptime_seconds.
class ArrivalSink final : public detector::EventSink, public detector::TraySink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event != "status-updated") return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    last_sequence_ = payload.at("uptime_seconds").get<std::uint64_t>();
    arrived_at_ = now;
    ++count_;
    arrived_.notify_all();
  }
  void update_tray(halvane_app::tray::TrayState /*state*/) override {}

  // Waits for the status with this sequence number; its arrival time.
  std::optional<Clock::time_point> wait_for(std::uint64_t sequence) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 5s, [&] { return count_ > 0 && last_sequence_ == sequence; })) {
      return std::nullopt;
    }
    return arrived_at_;
  }

  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t last_sequence_ = 0;
  std::uint64_t count_ = 0;
  Clock::time_point arrived_at_;
};

// The detector on an io_context of its own with one thread, as long as the object lives.
class Detector {
 public:
  Detector(std::string url, std::shared_ptr<ArrivalSink> sink) {
    auto client = halvane::net::HttpClient::build({}, io_.get_executor());
    if (!client) throw std::runtime_error(client.error());
    detector::DetectorSettings settings;
    settings.stream_url = std::move(url);
    settings.pause_unit = 10ms;
    settings.switch_kill_switch_off = [] {};
    boost::asio::co_spawn(
        io_,
        detector::detector_task({sink, sink}, *client, halvane_app::state::make_detector_state(),
                                std::move(settings)),
        boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Detector() {
    io_.stop();
    thread_.join();
  }
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

 private:
  boost::asio::io_context io_;
  std::thread thread_;
};

// Events to write, handed from the benchmark to the box's connection thread.
struct Outbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::string, Clock::time_point*>> events;
  bool closed = false;
};

std::string status_with_sequence(std::uint64_t sequence) {
  std::string data = testing::status_json(100);
  const auto at = data.find("3600");
  data.replace(at, 4, std::to_string(sequence));
  return testing::status_event(data);
}

// The box's side of both latency benchmarks: answers the stream request, then writes each event
// of the outbox as one chunk, noting when it did.
testing::ScriptedBox::Script stream_from(std::shared_ptr<Outbox> outbox) {
  return [outbox](testing::BoxConnection& connection) {
    testing::RequestHead head;
    if (!connection.read_request(head) || !connection.write(testing::stream_head())) return;
    for (;;) {
      std::unique_lock lock(outbox->mutex);
      outbox->ready.wait(lock, [&] { return outbox->closed || !outbox->events.empty(); });
      if (outbox->closed) return;
      auto [event, sent_at] = outbox->events.front();
      outbox->events.pop_front();
      lock.unlock();
      const std::string bytes = testing::chunk(event);
      *sent_at = Clock::now();
      if (!connection.write(bytes)) return;
    }
  };
}

void close_outbox(Outbox& outbox) {
  {
    std::lock_guard lock(outbox.mutex);
    outbox.closed = true;
  }
  outbox.ready.notify_all();
}

void report_latencies(benchmark::State& state, std::vector<double> latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double quantile) {
    return latencies[static_cast<std::size_t>(quantile *
                                              static_cast<double>(latencies.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.back();
}

void BM_EventToSinkLatency(benchmark::State& state) {
  halvane_app::logging::init_logging("warn", "never");
  auto outbox = std::make_shared<Outbox>();
  testing::ScriptedBox box({stream_from(outbox)}, testing::hang_up());
  auto sink = std::make_shared<ArrivalSink>();
  Detector running(box.stream_url(), sink);

  std::vector<double> latencies;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    Clock::time_point sent_at;
    {
      std::lock_guard lock(outbox->mutex);
      outbox->events.emplace_back(status_with_sequence(sequence), &sent_at);
    }
    outbox->ready.notify_all();
    const auto arrived = sink->wait_for(sequence);
    if (!arrived) {
      state.SkipWithError("a status never arrived");
      break;
    }
    const std::chrono::duration<double> latency = *arrived - sent_at;
    state.SetIterationTime(latency.count());
    latencies.push_back(latency.count() * 1e6);
  }
  close_outbox(*outbox);
  report_latencies(state, std::move(latencies));
}
BENCHMARK(BM_EventToSinkLatency)
    ->UseManualTime()
    ->Iterations(kQuick ? 30 : 3000)
    ->Unit(benchmark::kMicrosecond);

// The anchor of the one above: the same box writing the same events, read by a bare blocking
// socket that only waits for each event's last byte, which is what loopback and the box's writer
// thread cost without the detector.
void BM_EventToSocketLatencyBaseline(benchmark::State& state) {
  namespace asio = boost::asio;
  auto outbox = std::make_shared<Outbox>();
  testing::ScriptedBox box({stream_from(outbox)}, testing::hang_up());
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), box.port()}, ec);
  const std::string request = "GET /api/status/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!ec) asio::write(socket, asio::buffer(request), ec);
  std::string received;
  // Reads until `needle` has arrived and drops everything up to its end; false on an error.
  const auto read_past = [&](const std::string& needle) {
    std::size_t found = 0;
    while (!ec && (found = received.find(needle)) == std::string::npos) {
      char piece[4096];
      const std::size_t read = socket.read_some(asio::buffer(piece), ec);
      received.append(piece, read);
    }
    if (ec) return false;
    received.erase(0, found + needle.size());
    return true;
  };
  if (ec || !read_past("\r\n\r\n")) {
    state.SkipWithError("no stream from the box");
    close_outbox(*outbox);
    return;
  }

  std::vector<double> latencies;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    const std::string event = status_with_sequence(sequence);
    Clock::time_point sent_at;
    {
      std::lock_guard lock(outbox->mutex);
      outbox->events.emplace_back(event, &sent_at);
    }
    outbox->ready.notify_all();
    if (!read_past(testing::chunk(event))) {
      state.SkipWithError("the box hung up");
      break;
    }
    const std::chrono::duration<double> latency = Clock::now() - sent_at;
    state.SetIterationTime(latency.count());
    latencies.push_back(latency.count() * 1e6);
  }
  close_outbox(*outbox);
  socket.close(ec);
  report_latencies(state, std::move(latencies));
}
BENCHMARK(BM_EventToSocketLatencyBaseline)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ProcessorAtTenStatusesPerSecond(benchmark::State& state) {
  halvane_app::logging::init_logging("warn", "never");
  testing::SimProcess sim({"--status-interval-ms", "100", "--bootstrap-step", "10"});
  auto sink = std::make_shared<ArrivalSink>();
  Detector running(sim.stream_url(), sink);
  // Past the connection and the first statuses, then measure.
  while (sink->count() < 3) std::this_thread::sleep_for(10ms);
  for (auto _ : state) {
    const std::uint64_t before_count = sink->count();
    const double before_cpu = cpu_seconds();
    const auto before = Clock::now();
    std::this_thread::sleep_for(kQuick ? 1s : 10s);
    const double used = cpu_seconds() - before_cpu;
    const std::chrono::duration<double> wall = Clock::now() - before;
    state.SetIterationTime(wall.count());
    state.counters["statuses"] = static_cast<double>(sink->count() - before_count);
    state.counters["cpu_percent"] = 100.0 * used / wall.count();
  }
}
BENCHMARK(BM_ProcessorAtTenStatusesPerSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
