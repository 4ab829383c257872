#include "usb_check/usb_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvane::platform::InterfaceAddress;
using halvane::platform::Ipv4Address;
using halvane_app::usb_check::read_interface_list;
using halvane_app::usb_check::read_ipconfig_listing;
using halvane_app::usb_check::usb_check_reply;
using halvane_app::usb_check::UsbCheckResult;

const UsbCheckResult kFound{"linux", true, "usb0/RNDIS", "192.168.100.x", std::nullopt};
const UsbCheckResult kNotFound{
    "linux", false, std::nullopt, std::nullopt,
    "No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS driver."};

TEST(UsbCheck, LooksForTheBoxNetworkInTheInterfaceAndRouteLists) {
  const Ipv4Address box{{192, 168, 100, 1}};
  const InterfaceAddress loopback{"lo", {{127, 0, 0, 1}}, 8};
  const InterfaceAddress wifi{"wlan0", {{192, 168, 1, 20}}, 24};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::vector<Ipv4Address> gateways;
    bool found;
  };
  const Case cases[] = {
      {"the box's interface", {loopback, {"usb0", {{192, 168, 100, 2}}, 24}, wifi}, {}, true},
      {"an address at the network's far end", {{"usb0", {{192, 168, 100, 254}}, 24}}, {}, true},
      // Whatever mask the interface was given, the box's network is 192.168.100.0/24.
      {"an address with a wider mask", {{"usb0", {{192, 168, 100, 7}}, 16}}, {}, true},
      {"a route through the box only", {loopback, wifi}, {{{192, 168, 1, 1}}, box}, true},
      {"a neighbouring network", {{"eth0", {{192, 168, 101, 2}}, 24}}, {}, false},
      {"a near miss", {{"eth0", {{192, 168, 10, 0}}, 24}}, {{{192, 168, 10, 1}}}, false},
      {"a route through another address of the network", {wifi}, {{{192, 168, 100, 2}}}, false},
      {"nothing but loopback", {loopback}, {}, false},
      {"no interface at all", {}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_interface_list(c.addresses, c.gateways), c.found ? kFound : kNotFound) << c.name;
  }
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
  EXPECT_EQ(usb_check_reply(kFound),
            R"({"platform":"linux","interface_found":true,"interface_name":"usb0/RNDIS",)"
            R"("ip_address":"192.168.100.x","error":null})");
  EXPECT_EQ(usb_check_reply(kNotFound),
            R"({"platform":"linux","interface_found":false,"interface_name":null,)"
            R"("ip_address":null,"error":"No interface with gateway 192.168.100.1 found. )"
            R"(Check USB cable and RNDIS driver."})");
}

}  // namespace
