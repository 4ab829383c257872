// nftables through `nft`: one table of our own, `inet halvane_killswitch`, whose output and
// forward chains let loopback and the one address through and reject everything else. Loading,
// replacing and removing it are each one transaction, so either the whole table is in place or
// nothing changed.
#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/firewall.hpp"
#include "platform/nft_location.hpp"
#include "platform/process.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

constexpr std::string_view kTable = "inet halvane_killswitch";

// The stand-in nft of a test, when one is set (see NftForTests).
struct TestNft {
  std::mutex mutex;
  std::optional<std::filesystem::path> nft;
};

TestNft& test_nft() {
  static TestNft instance;
  return instance;
}

halvane::Result<std::filesystem::path, std::string> locate_nft() {
  {
    TestNft& test = test_nft();
    const std::lock_guard hold(test.mutex);
    if (test.nft) {
      if (auto found = first_present({*test.nft})) return *found;
      return halvane::fail(std::string("nft not found: install nftables"));
    }
  }
  if (auto found = first_present(system_nft_locations())) return *found;
  return halvane::fail(std::string("nft not found: install nftables"));
}

// Declaring the table first makes the deletion valid when there is none yet, so a second call
// replaces the first one's table, and a removal succeeds whether or not there was one.
std::string table_removal() {
  return "table " + std::string(kTable) + " {}\ndelete table " + std::string(kTable) + "\n";
}

// Rejecting (rather than dropping) answers each packet with an ICMP error, so that a connection
// fails at once instead of waiting for its time-out; those answers to forwarded packets leave
// through the output hook, so it lets them (and only that kind of ICMP error) out. Forwarded
// packets are let through to and from the one address, since the box's answers to a machine
// behind this one are forwarded too.
std::string rule_set(const Ipv4Address& allowed) {
  const std::string address = allowed.text();
  std::string rules = table_removal();
  rules += "table " + std::string(kTable) + " {\n";
  rules += "  chain output {\n";
  rules += "    type filter hook output priority filter; policy accept;\n";
  rules += "    oif lo accept\n";
  rules += "    ip daddr " + address + " accept\n";
  rules += "    icmp type destination-unreachable icmp code admin-prohibited accept\n";
  rules += "    icmpv6 type destination-unreachable icmpv6 code admin-prohibited accept\n";
  rules += "    reject with icmpx type admin-prohibited\n";
  rules += "  }\n";
  rules += "  chain forward {\n";
  rules += "    type filter hook forward priority filter; policy accept;\n";
  rules += "    iif lo accept\n";
  rules += "    oif lo accept\n";
  rules += "    ip daddr " + address + " accept\n";
  rules += "    ip saddr " + address + " accept\n";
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

// Runs nft with `arguments` and `input`; its standard output when it succeeded, else its words.
halvane::Result<std::string, std::string> run_nft(const std::vector<std::string>& arguments,
                                                  std::string_view input = {}) {
  auto nft = locate_nft();
  if (!nft) return halvane::fail(std::move(nft).error());
  auto ran = run_process(nft->string(), arguments, input);
  if (!ran) return halvane::fail(std::move(ran).error());
  if (auto failure = tool_failure("nft", *ran)) return halvane::fail(without_location(*failure));
  return std::move(ran->standard_output);
}

}  // namespace

const std::vector<std::filesystem::path>& system_nft_locations() {
  static const std::vector<std::filesystem::path> locations = {"/usr/sbin/nft", "/sbin/nft",
                                                               "/usr/bin/nft", "/bin/nft"};
  return locations;
}

std::optional<std::filesystem::path> first_present(
    const std::vector<std::filesystem::path>& locations) {
  for (const std::filesystem::path& location : locations) {
    struct stat info {};
    if (::stat(location.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return location;
  }
  return std::nullopt;
}

NftForTests::NftForTests(std::filesystem::path nft) {
  TestNft& test = test_nft();
  const std::lock_guard hold(test.mutex);
  test.nft = std::move(nft);
}

NftForTests::~NftForTests() {
  TestNft& test = test_nft();
  const std::lock_guard hold(test.mutex);
  test.nft.reset();
}

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  auto loaded = run_nft({"-f", "-"}, rule_set(allowed));
  if (!loaded) return halvane::fail(std::move(loaded).error());
  return {};
}

halvane::Result<void, std::string> lift_outgoing_confinement() {
  auto removed = run_nft({"-f", "-"}, table_removal());
  if (!removed) return halvane::fail(std::move(removed).error());
  return {};
}

halvane::Result<bool, std::string> outgoing_confinement_in_place() {
  auto listed = run_nft({"list", "tables"});
  if (!listed) return halvane::fail(std::move(listed).error());
  std::istringstream lines(*listed);
  const std::string ours = "table " + std::string(kTable);
  for (std::string line; std::getline(lines, line);) {
    if (line == ours) return true;
  }
  return false;
}

}  // namespace halvane::platform
