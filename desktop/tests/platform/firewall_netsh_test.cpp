// The Windows Firewall steps, checked as data on every system.
#include "platform/firewall_netsh.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace netsh = halvane::platform::netsh;
using halvane::platform::Ipv4Address;

constexpr Ipv4Address kBox{{192, 168, 100, 1}};

TEST(NetshRules, AllowTheOneAddressAndBlockEveryOther) {
  EXPECT_EQ(
      netsh::add_allow_rule(kBox),
      (netsh::Arguments{"advfirewall", "firewall", "add", "rule", "name=Halvane-KillSwitch-Allow",
                        "dir=out", "action=allow", "remoteip=192.168.100.1", "protocol=any"}));
  // Block wins over allow in Windows Firewall: the block rule leaves the box's address out.
  EXPECT_EQ(netsh::add_block_rule(kBox),
            (netsh::Arguments{"advfirewall", "firewall", "add", "rule",
                              "name=Halvane-KillSwitch-Block", "dir=out", "action=block",
                              "remoteip=0.0.0.0-192.168.100.0,192.168.100.2-255.255.255.255,"
                              "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                              "protocol=any"}));
  EXPECT_EQ(netsh::delete_allow_rule(),
            (netsh::Arguments{"advfirewall", "firewall", "delete", "rule",
                              "name=Halvane-KillSwitch-Allow"}));
  EXPECT_EQ(netsh::delete_block_rule(),
            (netsh::Arguments{"advfirewall", "firewall", "delete", "rule",
                              "name=Halvane-KillSwitch-Block"}));
  EXPECT_EQ(netsh::show_block_rule(), (netsh::Arguments{"advfirewall", "firewall", "show", "rule",
                                                        "name=Halvane-KillSwitch-Block"}));
  // No argument holds a blank, so the command line needs no quotes.
  for (const auto& step : {netsh::add_allow_rule(kBox), netsh::add_block_rule(kBox)}) {
    for (const std::string& argument : step) EXPECT_EQ(argument.find(' '), std::string::npos);
  }
}

TEST(NetshRules, TheBlockedRangesStopAtTheEndsOfTheAddressSpace) {
  const std::pair<Ipv4Address, std::string> cases[] = {
      {{{0, 0, 0, 0}}, "remoteip=0.0.0.1-255.255.255.255,"},
      {{{0, 0, 0, 1}}, "remoteip=0.0.0.0-0.0.0.0,0.0.0.2-255.255.255.255,"},
      {{{10, 0, 0, 255}}, "remoteip=0.0.0.0-10.0.0.254,10.0.1.0-255.255.255.255,"},
      {{{255, 255, 255, 255}}, "remoteip=0.0.0.0-255.255.255.254,"},
  };
  for (const auto& [allowed, ipv4_part] : cases) {
    EXPECT_EQ(netsh::add_block_rule(allowed)[7],
              ipv4_part + "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
        << allowed.text();
  }
}

}  // namespace
