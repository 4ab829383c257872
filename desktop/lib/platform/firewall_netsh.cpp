#include "platform/firewall_netsh.hpp"

#include <cstdint>

#include "platform/tool_failure.hpp"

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

// netsh's English words for a step on a rule name that no rule has.
bool tells_of_no_rule(const ProcessOutput& ran) {
  return ran.standard_output.find("No rules match the specified criteria") != std::string::npos;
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

halvane::Result<void, std::string> confine(const Ipv4Address& allowed, bool elevated,
                                           const Run& run) {
  if (!elevated) return halvane::fail(kNotElevated);
  // Adding a rule again would make a second rule of the same name: start from none. A rule that
  // a delete leaves goes with the next switch-off, which deletes every rule of the name, so
  // clearing only has to be tried: its answer, unreadable in another language than English,
  // doesn't stop the switch-on.
  for (const Arguments& step : {delete_allow_rule(), delete_block_rule()}) {
    if (auto ran = run(step); !ran) return halvane::fail(std::move(ran).error());
  }
  for (const Arguments& step : {add_allow_rule(allowed), add_block_rule(allowed)}) {
    auto ran = run(step);
    if (!ran) return halvane::fail(std::move(ran).error());
    // netsh tells why on its standard output, e.g. that the step needs elevation.
    if (auto failure = tool_failure("netsh", *ran)) return halvane::fail(std::move(*failure));
  }
  return {};
}

halvane::Result<void, std::string> lift(bool elevated, const Run& run) {
  if (!elevated) return halvane::fail(kNotElevated);
  for (const Arguments& step : {delete_allow_rule(), delete_block_rule()}) {
    auto ran = run(step);
    if (!ran) return halvane::fail(std::move(ran).error());
    // A rule counts as gone only when netsh deleted it or found none of the name. netsh fails
    // alike for a rule that isn't there and for one it refused to delete, so only its English
    // words tell them apart; in another language the rule may remain and its words are the
    // answer.
    if (ran->exit_code == 0 || tells_of_no_rule(*ran)) continue;
    return halvane::fail(tool_failure("netsh", *ran).value_or("netsh failed"));
  }
  return {};
}

// netsh shows a rule by its name alone; the block rule's being there is what counts.
halvane::Result<bool, std::string> in_place(const Run& run) {
  auto ran = run(show_block_rule());
  if (!ran) return halvane::fail(std::move(ran).error());
  if (ran->exit_code == 0) return true;
  // In another language, or for any other failure, it can't be told and its words are the
  // answer.
  if (tells_of_no_rule(*ran)) return false;
  return halvane::fail(tool_failure("netsh", *ran).value_or("netsh failed"));
}

}  // namespace halvane::platform::netsh
