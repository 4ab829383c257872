#include "platform/firewall_netsh.hpp"

#include <cstdint>

namespace halvane::platform::netsh {
namespace {

constexpr const char* kAllowRule = "name=Halvane-KillSwitch-Allow";
constexpr const char* kBlockRule = "name=Halvane-KillSwitch-Block";
constexpr const char* kEveryIpv6Address = "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

Ipv4Address from_value(std::uint32_t value) {
  return Ipv4Address{{static_cast<std::uint8_t>(value >> 24),
                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value)}};
}

// "remoteip=" with the ranges below and above `allowed` (either may be empty at the ends of the
// address space) and every IPv6 address.
std::string every_remote_address_but(const Ipv4Address& allowed) {
  const std::uint32_t value = allowed.value();
  std::string list = "remoteip=";
  if (value > 0) list += "0.0.0.0-" + from_value(value - 1).text() + ",";
  if (value < UINT32_MAX) list += from_value(value + 1).text() + "-255.255.255.255,";
  return list + kEveryIpv6Address;
}

}  // namespace

Arguments add_allow_rule(const Ipv4Address& allowed) {
  return {"advfirewall", "firewall", "add",          "rule",
          kAllowRule,    "dir=out",  "action=allow", "remoteip=" + allowed.text(),
          "protocol=any"};
}

Arguments add_block_rule(const Ipv4Address& allowed) {
  return {"advfirewall", "firewall", "add",          "rule",
          kBlockRule,    "dir=out",  "action=block", every_remote_address_but(allowed),
          "protocol=any"};
}

Arguments delete_allow_rule() {
  return {"advfirewall", "firewall", "delete", "rule", kAllowRule};
}

Arguments delete_block_rule() {
  return {"advfirewall", "firewall", "delete", "rule", kBlockRule};
}

Arguments show_block_rule() {
  return {"advfirewall", "firewall", "show", "rule", kBlockRule};
}

}  // namespace halvane::platform::netsh
