// nftables through `nft`: one table of our own, `inet halvane_killswitch`, whose output chain
// lets loopback and the one address through and rejects everything else. Loading and replacing it
// is one transaction, so either the whole table is in place or nothing changed.
#include <string>
#include <string_view>

#include "platform/firewall.hpp"
#include "platform/process.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

constexpr std::string_view kFamily = "inet";
constexpr std::string_view kTableName = "halvane_killswitch";

// Declaring the table first makes the deletion valid when there is none yet, so a second call
// replaces the first one's table. Rejecting (rather than dropping) answers each packet with an
// ICMP error, so that a connection fails at once instead of waiting for its time-out.
std::string rule_set(const Ipv4Address& allowed) {
  const std::string table = std::string(kFamily) + " " + std::string(kTableName);
  std::string rules;
  rules += "table " + table + " {}\n";
  rules += "delete table " + table + "\n";
  rules += "table " + table + " {\n";
  rules += "  chain output {\n";
  rules += "    type filter hook output priority filter; policy accept;\n";
  rules += "    oif lo accept\n";
  rules += "    ip daddr " + allowed.text() + " accept\n";
  rules += "    reject with icmpx type admin-prohibited\n";
  rules += "  }\n";
  rules += "}\n";
  return rules;
}

// nft puts where the failure lies before its message, as in "netlink: Error: cache
// initialization failed: Operation not permitted" or "/dev/stdin:3:1-30: Error: Could not
// process rule: ...", and repeats the input line beneath; the user is helped by the message alone.
std::string without_location(std::string line) {
  const std::size_t error = line.find("Error: ");
  if (error != std::string::npos) line.erase(0, error + std::string_view("Error: ").size());
  return line;
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  auto ran = run_process("nft", {"-f", "-"}, rule_set(allowed));
  if (!ran) return halvane::fail(std::move(ran).error());
  if (auto failure = tool_failure("nft", *ran)) return halvane::fail(without_location(*failure));
  return {};
}

void lift_outgoing_confinement() {
  // A table that isn't there makes nft fail, which is what this step wants anyway.
  (void)run_process("nft", {"delete", "table", std::string(kFamily), std::string(kTableName)});
}

}  // namespace halvane::platform
