#include "usb_check/usb_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvane::platform::InterfaceAddress;
using halvane::platform::Ipv4Address;
using halvane_app::usb_check::check_lists;
using halvane_app::usb_check::read_interface_list;
using halvane_app::usb_check::read_ipconfig_listing;
using halvane_app::usb_check::usb_check_reply;
using halvane_app::usb_check::UsbCheckResult;

// Fields run platform, interface_found, interface_name, ip_address, error; the found result has
// fixed name and address strings and no error, the other only the error text.
const UsbCheckResult kFound{"linux", true, "usb0/RNDIS", "192.168.100.x", std::nullopt};
const UsbCheckResult kNotFound{
    "linux", false, std::nullopt, std::nullopt,
    "No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS driver."};

TEST(UsbCheck, LooksForTheBoxNetworkInTheInterfaceAndRouteLists) {
  const Ipv4Address box{{192, 168, 100, 1}};
  // The fields are name, address, prefix length and whether the interface is up with its link.
  const InterfaceAddress loopback{"lo", {{127, 0, 0, 1}}, 8, true};
  const InterfaceAddress wifi{"wlan0", {{192, 168, 1, 20}}, 24, true};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::vector<Ipv4Address> gateways;
    bool found;
  };
  const Case cases[] = {
      {"the box's interface", {loopback, {"usb0", {{192, 168, 100, 2}}, 24, true}, wifi}, {}, true},
      {"an address at the network's far end",
       {{"usb0", {{192, 168, 100, 254}}, 24, true}},
       {},
       true},
      // Whatever mask the interface was given, the box's network is 192.168.100.0/24.
      {"an address with a wider mask", {{"usb0", {{192, 168, 100, 7}}, 16, true}}, {}, true},
      // Down, or up without its link (the cable pulled): it reaches nothing.
      {"the box's interface down",
       {loopback, {"usb0", {{192, 168, 100, 2}}, 24, false}},
       {},
       false},
      {"a route through the box only", {loopback, wifi}, {{{192, 168, 1, 1}}, box}, true},
      {"a route through another address of the network", {wifi}, {{{192, 168, 100, 254}}}, true},
      {"a neighbouring network", {{"eth0", {{192, 168, 101, 2}}, 24, true}}, {}, false},
      {"a near miss", {{"eth0", {{192, 168, 10, 0}}, 24, true}}, {{{192, 168, 10, 1}}}, false},
      {"a gateway just outside", {wifi}, {{{192, 168, 101, 1}}, {{192, 168, 99, 255}}}, false},
      {"nothing but loopback", {loopback}, {}, false},
      {"no interface at all", {}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_interface_list(c.addresses, c.gateways), c.found ? kFound : kNotFound) << c.name;
  }
}

TEST(UsbCheck, AsksForTheRoutesOnlyWhenNoAddressAnswered) {
  using Gateways = halvane::Result<std::vector<Ipv4Address>, std::string>;
  using Addresses = halvane::Result<std::vector<InterfaceAddress>, std::string>;
  const Addresses box_network{
      std::vector<InterfaceAddress>{{"usb0", {{192, 168, 100, 2}}, 24, true}}};
  const Addresses elsewhere{std::vector<InterfaceAddress>{{"eth0", {{10, 0, 0, 2}}, 8, true}}};
  // Counts calls to the route reader, to show when check_lists reads the routes.
  int dumps = 0;
  auto failing_dump = [&dumps]() -> Gateways {
    ++dumps;
    return halvane::fail(std::string("No buffer space available (os error 105)"));
  };
  auto through_the_box = [&dumps]() -> Gateways {
    ++dumps;
    return std::vector<Ipv4Address>{{{192, 168, 100, 1}}};
  };

  // An address answered: the route list's failure doesn't matter, it isn't even read.
  auto found = check_lists(box_network, failing_dump);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, kFound);
  EXPECT_EQ(dumps, 0);

  auto routed = check_lists(elsewhere, through_the_box);
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ(*routed, kFound);

  auto failed = check_lists(elsewhere, failing_dump);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Failed to read network interfaces: No buffer space available (os error 105)");
  auto unread = check_lists(
      Addresses(halvane::fail(std::string("Permission denied (os error 13)"))), through_the_box);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "Failed to read network interfaces: Permission denied (os error 13)");
  // Only the routed and failed checks read routes: the count stays at two, so a failed address
  // read returns its error without calling the route reader.
  EXPECT_EQ(dumps, 2);
}

TEST(UsbCheck, LooksForTheBoxNetworkInAnIpconfigListing) {
  struct Case {
    const char* name;
    std::string listing;
    bool found;
  };
  const Case cases[] = {
      {"an adapter with an address in the network",
       "\r\nWindows IP Configuration\r\n\r\n"
       "Ethernet adapter Ethernet 3:\r\n\r\n"
       "   Connection-specific DNS Suffix  . : \r\n"
       "   IPv4 Address. . . . . . . . . . . : 192.168.100.2\r\n"
       "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n",
       true},
      {"the network only as a gateway",
       "   IPv4 Address. . . . : 10.0.0.5\n   Default Gateway . . : 192.168.100.1\n", true},
      {"the network only as a DNS server, last line without line end",
       "   DNS Servers . . . . : 192.168.100.1", true},
      {"a windows-1252 listing",
       "Carte Ethernet Ethernet\xA0"
       "3\xA0:\r\n   Adresse IPv4. : 192.168.100.2\r\n",
       true},
      {"a cp850 listing",
       "Passerelle par d\x82"
       "faut. : 192.168.100.1\r\n",
       true},
      {"another private network",
       "   IPv4 Address. . . . : 192.168.1.20\r\n   Default Gateway . . : 192.168.1.1\r\n", false},
      {"a near miss", "   IPv4 Address. . . . : 192.168.10.0\r\n", false},
      {"the network split over two lines", "192.168.\r\n100.2\r\n", false},
      {"a non-utf-8 listing without the network", "Carte r\xE9seau sans fil Wi-Fi\xA0:\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ipconfig_listing(c.listing), c.found ? kFound : kNotFound) << c.name;
  }
}

TEST(UsbCheckReply, IsCompactJsonInFieldOrderWithNulls) {
  // The reply keeps the struct's field order, has no spaces between tokens, and writes absent
  // values as null.
  EXPECT_EQ(usb_check_reply(kFound),
            R"({"platform":"linux","interface_found":true,"interface_name":"usb0/RNDIS",)"
            R"("ip_address":"192.168.100.x","error":null})");
  EXPECT_EQ(usb_check_reply(kNotFound),
            R"({"platform":"linux","interface_found":false,"interface_name":null,)"
            R"("ip_address":null,"error":"No interface with gateway 192.168.100.1 found. )"
            R"(Check USB cable and RNDIS driver."})");
}

}  // namespace
