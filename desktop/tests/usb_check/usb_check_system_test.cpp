// The USB check against the system's own interface and route lists, in private network
// namespaces made here. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/private_network.hpp"
#include "fake_programs.hpp"
#include "usb_check/usb_check.hpp"

namespace {

using halvane::testing::PrivateNetwork;
using halvane_app::usb_check::check_rndis_interface;

// The check's answer on a namespace set up by `commands`: true for found.
void expect_found(const std::vector<std::vector<std::string>>& commands, bool found) {
  // ip lives in the administrator's folders, which a test's PATH may lack.
  const halvane::testing::ScopedEnv path("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  auto network = PrivateNetwork::make();
  if (!network) {
    GTEST_SKIP() << "the USB check is tried in private network namespaces, which this run "
                    "can't make: "
                 << network.error();
  }
  for (const auto& command : commands) {
    auto ran = (*network)->run_program(command);
    ASSERT_TRUE(ran) << ran.error();
  }
  auto checked = (*network)->run([] { return check_rndis_interface(); });
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->interface_found, found);
  EXPECT_EQ(checked->platform, "linux");
}

const std::vector<std::string> kVethPair = {"ip",   "link", "add",  "usb0",    "type",
                                            "veth", "peer", "name", "usb0peer"};

const std::vector<std::string> kUp = {"ip", "link", "set", "usb0", "up"};
const std::vector<std::string> kPeerUp = {"ip", "link", "set", "usb0peer", "up"};

TEST(UsbCheckSystem, FindsAnInterfaceInTheBoxNetworkOnlyWhileItIsUpWithItsLink) {
  const std::vector<std::string> address = {"ip",  "address", "add", "192.168.100.2/24",
                                            "dev", "usb0"};
  expect_found({kVethPair, address, kUp, kPeerUp}, true);
  // Down; up with the far end down (no carrier, as with the cable pulled).
  expect_found({kVethPair, address}, false);
  expect_found({kVethPair, address, kUp}, false);
}

TEST(UsbCheckSystem, FindsARouteThroughAnyGatewayOfTheBoxNetwork) {
  for (const std::string gateway : {"192.168.100.1", "192.168.100.254"}) {
    expect_found({kVethPair,
                  {"ip", "address", "add", "10.9.0.2/24", "dev", "usb0"},
                  kUp,
                  kPeerUp,
                  {"ip", "route", "add", gateway + "/32", "dev", "usb0", "scope", "link"},
                  {"ip", "route", "add", "198.51.100.0/24", "via", gateway}},
                 true);
  }
  // The same route kept by the kernel for an interface that lost its link carries nothing.
  expect_found(
      {kVethPair,
       {"ip", "address", "add", "10.9.0.2/24", "dev", "usb0"},
       kUp,
       {"ip", "route", "add", "192.168.100.1/32", "dev", "usb0", "scope", "link"},
       {"ip", "route", "add", "198.51.100.0/24", "via", "192.168.100.1", "dev", "usb0", "onlink"}},
      false);
}

TEST(UsbCheckSystem, FindsNothingWithoutTheBoxNetwork) {
  expect_found(
      {kVethPair, {"ip", "address", "add", "192.168.101.2/24", "dev", "usb0"}, kUp, kPeerUp},
      false);
}

}  // namespace
