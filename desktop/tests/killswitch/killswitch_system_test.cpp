// What the kill switch really does to traffic, with the system's own nft. Everything runs on
// threads in private network namespaces made here: the program's side, and the far side behind a
// veth pair, which holds the box's address and another one. The machine's own network never sees
// a rule. Needs root; skipped otherwise.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/private_network.hpp"
#include "fake_programs.hpp"
#include "killswitch/killswitch.hpp"
#include "platform/nft_location.hpp"
#include "platform/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::platform::UniqueFd;
using halvane::testing::PrivateNetwork;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;

// A listening socket on every address of its namespace, IPv4 and IPv6. Connections wait in its
// backlog: nothing needs to accept them.
struct Listener {
  UniqueFd socket;
  std::uint16_t port = 0;
};

Listener listen_everywhere() {
  Listener listener{UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  int no = 0;
  ::setsockopt(listener.socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  socklen_t length = sizeof any;
  if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&any), length) != 0 ||  // NOLINT
      ::listen(listener.socket.get(), 64) != 0 ||
      ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    throw std::runtime_error(std::string("listening failed: ") + std::strerror(errno));
  }
  listener.port = ntohs(any.sin6_port);
  return listener;
}

// "connected", or the system's reason why not. A connection whose packets vanish would wait for
// its time-out: after 20 seconds without an answer it counts as "no answer", which a rule that
// rejects never gives.
std::string connect_to(const std::string& address, std::uint16_t port) {
  sockaddr_storage target{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target);   // NOLINT
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);  // NOLINT
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return "bad address " + address;
  }
  UniqueFd socket(::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), length) == 0) {  // NOLINT
    return "connected";
  }
  if (errno != EINPROGRESS) return std::strerror(errno);
  pollfd done{socket.get(), POLLOUT, 0};
  if (::poll(&done, 1, 20000) != 1) return "no answer";
  int error = 0;
  socklen_t error_length = sizeof error;
  ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_length);
  return error == 0 ? "connected" : std::strerror(error);
}

class KillSwitchSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    auto network = PrivateNetwork::make();
    if (!network) {
      GTEST_SKIP() << "the kill switch's rules are tried in private network namespaces, which "
                      "this run can't make: "
                   << network.error();
    }
    program_side_ = std::move(*network);
  }

  // The far side, linked to the program's by a veth pair: the box's address and another, on
  // both sides' ends, IPv4 and IPv6.
  void link_far_side() {
    auto network = PrivateNetwork::make();
    ASSERT_TRUE(network) << network.error();
    far_side_ = std::move(*network);
    const std::string far = std::to_string(far_side_->thread_id());
    ASSERT_TRUE(program_side_->run_program(
        {"ip", "link", "add", "ks0", "type", "veth", "peer", "name", "ks1", "netns", far}));
    auto configure = [](PrivateNetwork& side, const std::string& link, const std::string& box,
                        const std::string& other, const std::string& other6) {
      for (const auto& command : std::vector<std::vector<std::string>>{
               {"ip", "address", "add", box + "/24", "dev", link},
               {"ip", "address", "add", other + "/24", "dev", link},
               {"ip", "address", "add", other6 + "/64", "dev", link, "nodad"},
               {"ip", "link", "set", link, "up"}}) {
        auto ran = side.run_program(command);
        ASSERT_TRUE(ran) << ran.error();
      }
    };
    configure(*program_side_, "ks0", "192.168.100.2", "10.77.0.2", "fd77::2");
    configure(*far_side_, "ks1", "192.168.100.1", "10.77.0.1", "fd77::1");
  }

  std::string program_side_tables() {
    auto listed = program_side_->run_program({system_nft(), "list", "tables"});
    return listed ? *listed : listed.error();
  }

  // Whether the switch reads on, asked where its rules are.
  bool enabled_in(PrivateNetwork& side) {
    return side.run([] { return killswitch::is_enabled(); });
  }

  static std::string system_nft() {
    return halvane::platform::first_present(halvane::platform::system_nft_locations())
        .value_or("nft")
        .string();
  }

  // An nft first on PATH that refuses everything: the program must find the system's own.
  static std::string path_with_a_false_nft(const fs::path& bin) {
    fs::create_directories(bin);
    halvane::testing::write_script(bin / "nft", "echo 'the nft on PATH ran' >&2\nexit 1\n");
    // ip lives in the administrator's folders, which a test's PATH may lack.
    return bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  }

  ScratchDir scratch_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
  ScopedEnv path_{"PATH", path_with_a_false_nft(scratch_.path() / "bin")};
  std::unique_ptr<PrivateNetwork> program_side_;
  std::unique_ptr<PrivateNetwork> far_side_;
};

TEST_F(KillSwitchSystem, OnItLetsOnlyLoopbackAndTheBoxThroughAndOffEverythingAgain) {
  link_far_side();
  const Listener far = far_side_->run([] { return listen_everywhere(); });
  const Listener near = program_side_->run([] { return listen_everywhere(); });
  auto reached = [&] {
    return program_side_->run([&] {
      return std::vector<std::string>{
          connect_to("192.168.100.1", far.port), connect_to("10.77.0.1", far.port),
          connect_to("fd77::1", far.port), connect_to("127.0.0.1", near.port),
          connect_to("::1", near.port)};
    });
  };
  const std::vector<std::string> everything(5, "connected");
  ASSERT_EQ(reached(), everything);

  auto enabled = program_side_->run([] { return killswitch::enable(); });
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(enabled_in(*program_side_));
  // Refused at once, IPv4 and IPv6 alike: no connection waits for a time-out.
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "No route to host",
                                                 "Permission denied", "connected", "connected"}));

  // Switching on again replaces the table rather than adding a second.
  ASSERT_TRUE(program_side_->run([] { return killswitch::enable(); }));
  EXPECT_EQ(program_side_tables(), "table inet halvane_killswitch\n");

  program_side_->run([] { killswitch::disable(); });
  EXPECT_FALSE(enabled_in(*program_side_));
  EXPECT_EQ(reached(), everything);
  EXPECT_EQ(program_side_tables(), "");
}

TEST_F(KillSwitchSystem, WithoutTheNetworkAdminRightItStaysOffAndSaysWhy) {
  // A second thread in the same namespace whose programs start without the right, as a user's
  // would.
  auto network = PrivateNetwork::make(program_side_.get());
  ASSERT_TRUE(network) << network.error();
  const std::unique_ptr<PrivateNetwork> without_right = std::move(*network);
  ASSERT_EQ(without_right->run([] { return ::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0); }), 0);

  auto enabled = without_right->run([] { return killswitch::enable(); });
  ASSERT_FALSE(enabled);
  // nft's own words, without its "netlink: Error: " or the place in its input in front.
  EXPECT_THAT(enabled.error(), ::testing::EndsWith(": Operation not permitted"));
  EXPECT_THAT(enabled.error(), ::testing::Not(::testing::HasSubstr("Error")));
  EXPECT_FALSE(enabled_in(*without_right));
  EXPECT_FALSE(fs::exists(killswitch::lock_file_path()));
  EXPECT_EQ(program_side_tables(), "");
}

TEST_F(KillSwitchSystem, WithItsTableGoneItReadsOffAndItsLockFileGoes) {
  ASSERT_TRUE(program_side_->run([] { return killswitch::enable(); }));
  ASSERT_TRUE(enabled_in(*program_side_));

  // Anything else that clears the rules, as a firewall manager's reload does.
  ASSERT_TRUE(program_side_->run_program({system_nft(), "flush", "ruleset"}));
  EXPECT_FALSE(enabled_in(*program_side_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(killswitch::lock_file_path())));
}

TEST_F(KillSwitchSystem, TrafficForwardedThroughTheComputerIsConfinedToo) {
  // The program's side routes between a machine behind it (a container's or a virtual machine's
  // network) and the far side, which holds the box's address and another.
  link_far_side();
  auto made = PrivateNetwork::make();
  ASSERT_TRUE(made) << made.error();
  const std::unique_ptr<PrivateNetwork> behind = std::move(*made);
  const std::string behind_id = std::to_string(behind->thread_id());
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "fw0", "type", "veth", "peer", "name", "fw1", "netns", behind_id},
           {"ip", "address", "add", "10.78.0.1/24", "dev", "fw0"},
           {"ip", "link", "set", "fw0", "up"},
           {"sysctl", "-qw", "net.ipv4.ip_forward=1"}}) {
    auto ran = program_side_->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ip", "address", "add", "10.78.0.2/24", "dev", "fw1"},
           {"ip", "link", "set", "fw1", "up"},
           {"ip", "route", "add", "default", "via", "10.78.0.1"}}) {
    auto ran = behind->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }
  auto back = far_side_->run_program({"ip", "route", "add", "10.78.0.0/24", "via", "10.77.0.2"});
  ASSERT_TRUE(back) << back.error();

  const Listener far = far_side_->run([] { return listen_everywhere(); });
  auto reached = [&] {
    return behind->run([&] {
      return std::vector<std::string>{connect_to("192.168.100.1", far.port),
                                      connect_to("10.77.0.1", far.port)};
    });
  };
  ASSERT_EQ(reached(), (std::vector<std::string>{"connected", "connected"}));

  ASSERT_TRUE(program_side_->run([] { return killswitch::enable(); }));
  // The box still answers; everything else is refused at once, as for the computer's own.
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "No route to host"}));

  program_side_->run([] { killswitch::disable(); });
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "connected"}));
}

}  // namespace
