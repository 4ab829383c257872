// The simulator as a process: its command line, its request log, its control port's reset and
// its shutdown on a signal.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sim_harness.hpp"

namespace box_sim_test {
namespace {

using nlohmann::json;

// The help text must name every flag, every fault mode and every control path, and exit 0.
TEST(CommandLine, HelpDescribesEveryFlagAndFaultMode) {
  const ProcessOutput help = run_to_end({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word : {"--listen",
                           "--control",
                           "--status-interval-ms",
                           "--keepalive-ms",
                           "--bootstrap-step",
                           "--wifi-delay-ms",
                           "--reboot-ms",
                           "--setup-done",
                           "--offer-update",
                           "--update-changelog",
                           "--update-ms",
                           "--request-log",
                           "--fault",
                           "refuse",
                           "unavailable",
                           "close",
                           "garbage",
                           "split_utf8",
                           "drip",
                           "huge_line",
                           "delay",
                           "empty_body",
                           "charset",
                           "bootstrap_string",
                           "/state",
                           "/fault",
                           "/reset"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

// Every bad argument ends with exit code 2, a message on stderr prefixed with the program name,
// and nothing on stdout. The cases cover an unknown flag, a host name, a port out of range, a
// missing port, values out of range and bad faults.
TEST(CommandLine, BadArgumentsStopWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--listen", "localhost:4430"},
      {"--listen", "127.0.0.1:70000"},
      {"--listen", "127.0.0.1"},
      {"--status-interval-ms", "0"},
      {"--bootstrap-step", "101"},
      {"--wifi-delay-ms", "-5"},
      {"--reboot-ms"},
      {"--fault", "{"},
      {"--fault", R"({"mode":"sideways"})"},
  };
  for (const auto& arguments : cases) {
    const ProcessOutput run = run_to_end(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments[0];
    EXPECT_NE(run.err.find("halvane-box-sim: "), std::string::npos) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
  }
}

// An address already in use gives exit code 1, which is distinct from the 2 given for bad
// arguments.
TEST(CommandLine, AnAddressInUseStopsTheStart) {
  SimProcess first;
  const ProcessOutput second =
      run_to_end({"--listen", "127.0.0.1:" + std::to_string(first.api_port())});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:"), std::string::npos) << second.err;
}

TEST(RequestLog, WritesOneFlushedLinePerRequest) {
  // The seed and the process id make the path unique, so concurrent test runs do not share a log.
  const std::string path = testing::TempDir() + "box-sim-requests-" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                           std::to_string(getpid()) + ".log";
  SimProcess sim({"--request-log", path});
  // This control-port request sets the delay fault, but it must not itself appear in the log.
  post(sim.control_port(), "/fault", R"({"mode":"delay","path":"/api/config","delay_ms":1})");
  auto stream = RawStream::open(sim.api_port());
  ASSERT_TRUE(stream.has_value());
  const std::string wifi = R"({"password":"pw 1","ssid":"Café"})";
  post(sim.api_port(), "/api/wifi", wifi);
  get(sim.api_port(), "/api/config");

  // Read while the simulator still runs: each line is on disk as soon as it is written.
  std::vector<json> lines;
  // Re-reads the whole file on each attempt until exactly three lines are there: the stream, the
  // wifi post and the config get.
  ASSERT_TRUE(eventually([&] {
    lines.clear();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines.size() == 3;
  }));
  // A UTC time with milliseconds and a Z suffix.
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), utc)) << line;
    EXPECT_TRUE(line["headers"].contains("host")) << line;
  }
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["path"], "/api/status/stream");
  EXPECT_EQ(lines[0]["headers"]["accept"], "text/event-stream");
  EXPECT_EQ(lines[0]["headers"]["cache-control"], "no-cache");
  // A request that no fault touched logs its fault as null. One that was touched logs the mode's
  // name.
  EXPECT_EQ(lines[0]["fault"], nullptr);
  EXPECT_EQ(lines[1]["method"], "POST");
  EXPECT_EQ(lines[1]["path"], "/api/wifi");
  EXPECT_EQ(lines[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(lines[1]["body"], wifi);
  EXPECT_EQ(lines[2]["path"], "/api/config");
  EXPECT_EQ(lines[2]["fault"], "delay");
  // Requests to the control port are not the box's and stay out of the log.
  get(sim.control_port(), "/state");
  EXPECT_EQ(sim.stop(), 0);
  std::ifstream in(path);
  // Counted after exit, so the /state request above would show up as a fourth line if control
  // requests were logged.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), {}, '\n'), 3);
  std::remove(path.c_str());
}

// Reset returns to the state given by the command line, so --setup-done holds again. It drops
// every fault, including those given on the command line.
TEST(Control, ResetReturnsToTheStartStateWithoutFaults) {
  SimProcess sim({"--setup-done", "--fault", R"({"mode":"delay","delay_ms":1})"});
  post(sim.api_port(), "/api/factory-reset");
  post(sim.api_port(), "/api/pause");
  EXPECT_EQ(get(sim.control_port(), "/state").json()["box"]["status"]["setup_done"], false);
  const Reply reset = post(sim.control_port(), "/reset");
  EXPECT_EQ(reset.status, 200U);
  const json state = get(sim.control_port(), "/state").json();
  EXPECT_EQ(state["box"]["status"]["setup_done"], true);
  EXPECT_EQ(state["box"]["status"]["paused"], false);
  EXPECT_EQ(state["faults"], json::array());
  EXPECT_EQ(get(sim.control_port(), "/nothing").status, 404U);
  // /reset takes POST only.
  EXPECT_EQ(get(sim.control_port(), "/reset").status, 405U);
}

TEST(Shutdown, SigtermAndSigintEndTheSimulatorCleanly) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // An open stream and an idle control connection must not hold up the shutdown.
    SimProcess sim({"--status-interval-ms", "10", "--reboot-ms", "60000"});
    auto stream = RawStream::open(sim.api_port());
    ASSERT_TRUE(stream.has_value());
    ASSERT_FALSE((*stream)->read_blocks(2).empty());
    HttpConnection idle(sim.control_port());
    ASSERT_TRUE(idle.connected());
    // Exit code 0 also means the leak checker found nothing.
    EXPECT_EQ(sim.stop(signal), 0);
  }
  // A signal during a reboot ends the wait for the box to come back.
  SimProcess rebooting({"--reboot-ms", "60000"});
  // The reboot waits 60 seconds, longer than the 10 seconds stop() allows. Exit code 0 shows the
  // signal cut the wait short.
  post(rebooting.api_port(), "/api/reboot");
  EXPECT_EQ(rebooting.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace box_sim_test
