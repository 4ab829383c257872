// What the kill switch really does to traffic. Everything runs on threads in private network
// namespaces made here: the program's side, and the far side behind a veth pair, which holds the
// box's address and another one. The machine's own network never sees a rule. Needs root;
// skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kill_switch_network.hpp"
#include "platform/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
namespace killswitch = halvane_app::killswitch;
using halvane::platform::UniqueFd;
using halvane::testing::PrivateNetwork;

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

// `address` (IPv4 or IPv6) and `port` as a socket address, or nothing for a bad address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }  // NOLINT
};

std::optional<SocketAddress> socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress made;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&made.storage);   // NOLINT
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&made.storage);  // NOLINT
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    made.length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    made.length = sizeof *v6;
  } else {
    return std::nullopt;
  }
  return made;
}

// A socket of `type` for `target`, bound to `from` first when it is given, which need not be an
// address of the namespace's own (as a machine that forges its source does); none when it can't
// be.
UniqueFd socket_for(const SocketAddress& target, int type, const std::string& from) {
  UniqueFd socket(::socket(target.storage.ss_family, type | SOCK_CLOEXEC, 0));
  if (from.empty()) return socket;
  auto source = socket_address(from, 0);
  int yes = 1;
  if (!source || ::setsockopt(socket.get(), SOL_IP, IP_TRANSPARENT, &yes, sizeof yes) != 0 ||
      ::bind(socket.get(), source->get(), source->length) != 0) {
    return UniqueFd();
  }
  return socket;
}

// "connected", or the system's reason why not. A connection whose packets vanish would wait for
// its time-out: after 20 seconds without an answer it counts as "no answer", which a rule that
// rejects never gives.
std::string connect_to(const std::string& address, std::uint16_t port,
                       const std::string& from = "") {
  auto target = socket_address(address, port);
  if (!target) return "bad address " + address;
  UniqueFd socket = socket_for(*target, SOCK_STREAM | SOCK_NONBLOCK, from);
  if (!socket.valid()) return std::string("no socket: ") + std::strerror(errno);
  if (::connect(socket.get(), target->get(), target->length) == 0) return "connected";
  if (errno != EINPROGRESS) return std::strerror(errno);
  pollfd done{socket.get(), POLLOUT, 0};
  if (::poll(&done, 1, 20000) != 1) return "no answer";
  int error = 0;
  socklen_t error_length = sizeof error;
  ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_length);
  return error == 0 ? "connected" : std::strerror(error);
}

// A UDP socket on `address`, with a port of its own.
Listener udp_on(const std::string& address) {
  auto local = socket_address(address, 0);
  if (!local) throw std::runtime_error("bad address " + address);
  Listener listener{UniqueFd(::socket(local->storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
  socklen_t length = local->length;
  if (::bind(listener.socket.get(), local->get(), length) != 0 ||
      ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&local->storage),  // NOLINT
                    &length) != 0) {
    throw std::runtime_error(std::string("binding failed: ") + std::strerror(errno));
  }
  listener.port = ntohs(reinterpret_cast<sockaddr_in*>(&local->storage)->sin_port);  // NOLINT
  return listener;
}

// Sends one datagram from `from` to `address`; whether the system took it.
bool send_datagram(const std::string& from, const std::string& address, std::uint16_t port) {
  auto target = socket_address(address, port);
  if (!target) return false;
  UniqueFd socket = socket_for(*target, SOCK_DGRAM, from);
  return socket.valid() &&
         ::sendto(socket.get(), "forged", 6, 0, target->get(), target->length) == 6;
}

// Whether a datagram reaches `listener` within `limit` (one that must not come is waited for).
bool datagram_arrives(const Listener& listener, int limit_ms) {
  pollfd ready{listener.socket.get(), POLLIN, 0};
  if (::poll(&ready, 1, limit_ms) != 1) return false;
  char buffer[16];
  return ::recv(listener.socket.get(), buffer, sizeof buffer, 0) > 0;
}

// The program's side is the shared fixture's namespace.
class KillSwitchSystem : public halvane::testing::KillSwitchNetwork {
 protected:
  // The far side, linked to the program's by a veth pair: the box's address and another, on
  // both sides' ends, IPv4 and IPv6.
  void link_far_side() {
    auto network = PrivateNetwork::make();
    ASSERT_TRUE(network) << network.error();
    far_side_ = std::move(*network);
    const std::string far = std::to_string(far_side_->thread_id());
    ASSERT_TRUE(network_->run_program(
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
    configure(*network_, "ks0", "192.168.100.2", "10.77.0.2", "fd77::2");
    configure(*far_side_, "ks1", "192.168.100.1", "10.77.0.1", "fd77::1");
  }

  std::string program_side_tables() {
    auto listed = nft({"list", "tables"});
    return listed ? *listed : listed.error();
  }

  std::unique_ptr<PrivateNetwork> far_side_;
};

TEST_F(KillSwitchSystem, OnItLetsOnlyLoopbackAndTheBoxThroughAndOffEverythingAgain) {
  link_far_side();
  const Listener far = far_side_->run([] { return listen_everywhere(); });
  const Listener near = network_->run([] { return listen_everywhere(); });
  auto reached = [&] {
    return network_->run([&] {
      return std::vector<std::string>{
          connect_to("192.168.100.1", far.port), connect_to("10.77.0.1", far.port),
          connect_to("fd77::1", far.port), connect_to("127.0.0.1", near.port),
          connect_to("::1", near.port)};
    });
  };
  const std::vector<std::string> everything(5, "connected");
  ASSERT_EQ(reached(), everything);

  auto enabled_now = network_->run([] { return killswitch::enable(); });
  ASSERT_TRUE(enabled_now) << enabled_now.error();
  EXPECT_TRUE(enabled());
  // Refused at once, IPv4 and IPv6 alike: no connection waits for a time-out.
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "No route to host",
                                                 "Permission denied", "connected", "connected"}));

  // Switching on again replaces the table rather than adding a second.
  ASSERT_TRUE(network_->run([] { return killswitch::enable(); }));
  EXPECT_EQ(program_side_tables(), "table inet halvane_killswitch\n");

  EXPECT_TRUE(network_->run([] { return killswitch::disable(); }));
  EXPECT_FALSE(enabled());
  EXPECT_EQ(reached(), everything);
  EXPECT_EQ(program_side_tables(), "");
}

// The table changed while the switch is on, each time in a way that keeps it rejecting: the
// reading says off, and then nothing of the table is left, so a connection elsewhere gets
// through.
TEST_F(KillSwitchSystem, AChangedTableThatStillBlocksGoesWhenItReadsOff) {
  link_far_side();
  const Listener far = far_side_->run([] { return listen_everywhere(); });
  auto elsewhere = [&] { return network_->run([&] { return connect_to("10.77.0.1", far.port); }); };
  // The reject rule's handle, as a monitoring tool would find it.
  auto reject_handle = [&] {
    auto listed = nft({"-a", "list", "chain", "inet", "halvane_killswitch", "output"});
    const std::string text = listed ? *listed : "";
    const std::string mark = "reject with icmpx admin-prohibited # handle ";
    const std::size_t at = text.find(mark);
    return at == std::string::npos
               ? std::string("?")
               : text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
  };
  struct Case {
    const char* name;
    std::function<std::string()> commands;  // for nft -f
  };
  const Case cases[] = {
      {"a counter put on the reject rule",
       [&] {
         return "replace rule inet halvane_killswitch output handle " + reject_handle() +
                " counter reject with icmpx admin-prohibited\n";
       }},
      {"a set added",
       [] { return std::string("add set inet halvane_killswitch seen { type ipv4_addr; }\n"); }},
      {"the output chain made anew at another priority",
       [] {
         return std::string(
             "flush chain inet halvane_killswitch output\n"
             "delete chain inet halvane_killswitch output\n"
             "add chain inet halvane_killswitch output "
             "{ type filter hook output priority 10; policy accept; }\n"
             "add rule inet halvane_killswitch output oif lo accept\n"
             "add rule inet halvane_killswitch output ip daddr 192.168.100.1 accept\n"
             "add rule inet halvane_killswitch output reject with icmpx admin-prohibited\n");
       }},
  };
  ASSERT_EQ(elsewhere(), "connected");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(network_->run([] { return killswitch::enable(); }));
    auto changed = nft({"-f", "-"}, c.commands());
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_EQ(elsewhere(), "No route to host");
    EXPECT_FALSE(enabled());
    EXPECT_EQ(program_side_tables(), "");
    EXPECT_FALSE(fs::exists(lock_file()));
    EXPECT_EQ(elsewhere(), "connected");
  }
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
    auto ran = network_->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ip", "address", "add", "10.78.0.2/24", "dev", "fw1"},
           {"ip", "link", "set", "fw1", "up"},
           {"ip", "route", "add", "default", "via", "10.78.0.1"}}) {
    auto ran = behind->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }
  // The far side takes datagrams from an address of its own (the box's, forged) as a separate
  // machine at the other address would.
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ip", "route", "add", "10.78.0.0/24", "via", "10.77.0.2"},
           {"sysctl", "-qw", "net.ipv4.conf.all.accept_local=1"}}) {
    auto ran = far_side_->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }

  const Listener far = far_side_->run([] { return listen_everywhere(); });
  const Listener far_udp = far_side_->run([] { return udp_on("10.77.0.1"); });
  const Listener near_behind = behind->run([] { return listen_everywhere(); });
  auto reached = [&] {
    return behind->run([&] {
      return std::vector<std::string>{connect_to("192.168.100.1", far.port),
                                      connect_to("10.77.0.1", far.port)};
    });
  };
  // The far side's box address starting a connection to the machine behind.
  auto reached_from_the_box = [&] {
    return far_side_->run(
        [&] { return connect_to("10.78.0.2", near_behind.port, "192.168.100.1"); });
  };
  // Behind, a datagram forged with the box's address as its source.
  auto forged_arrives = [&] {
    EXPECT_TRUE(
        behind->run([&] { return send_datagram("192.168.100.1", "10.77.0.1", far_udp.port); }));
    return far_side_->run([&] { return datagram_arrives(far_udp, 1000); });
  };
  ASSERT_EQ(reached(), (std::vector<std::string>{"connected", "connected"}));
  ASSERT_EQ(reached_from_the_box(), "connected");
  ASSERT_TRUE(forged_arrives());

  ASSERT_TRUE(network_->run([] { return killswitch::enable(); }));
  // The box still answers; everything else is refused at once, as for the computer's own. The
  // box's address as a source passes only for answers: neither a datagram forged with it nor a
  // connection it starts gets through.
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "No route to host"}));
  EXPECT_EQ(reached_from_the_box(), "No route to host");
  EXPECT_FALSE(forged_arrives());

  EXPECT_TRUE(network_->run([] { return killswitch::disable(); }));
  EXPECT_EQ(reached(), (std::vector<std::string>{"connected", "connected"}));
  EXPECT_TRUE(forged_arrives());
}

}  // namespace
