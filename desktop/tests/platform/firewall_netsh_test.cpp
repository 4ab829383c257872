// The Windows Firewall steps, checked as data on every system.
#include "platform/firewall_netsh.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace netsh = halvane::platform::netsh;
using halvane::platform::Ipv4Address;
using halvane::platform::ProcessOutput;

constexpr Ipv4Address kBox{{192, 168, 100, 1}};

TEST(NetshRules, AllowTheOneAddressAndBlockEveryOther) {
  EXPECT_EQ(
      netsh::add_allow_rule(kBox),
      (netsh::Arguments{"advfirewall", "firewall", "add", "rule", "name=Halvane-KillSwitch-Allow",
                        "dir=out", "action=allow", "remoteip=192.168.100.1", "protocol=any"}));
  // Block wins over allow in Windows Firewall: the block rule leaves the box's address out.
  const std::string every_other =
      "remoteip=0.0.0.0-192.168.100.0,192.168.100.2-255.255.255.255,"
      "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  EXPECT_EQ(
      netsh::add_block_rule(kBox),
      (netsh::Arguments{"advfirewall", "firewall", "add", "rule", "name=Halvane-KillSwitch-Block",
                        "dir=out", "action=block", every_other, "protocol=any"}));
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

// netsh's own words, as it prints them on its standard output.
const ProcessOutput kDeleted{0, "\r\nDeleted 1 rule(s).\r\nOk.\r\n\r\n", ""};
const ProcessOutput kAdded{0, "Ok.\r\n\r\n", ""};
const ProcessOutput kNoSuchRule{1, "\r\nNo rules match the specified criteria.\r\n\r\n", ""};
const ProcessOutput kNeedsElevation{
    1, "The requested operation requires elevation (Run as administrator).\r\n\r\n", ""};
// The same answer as kNoSuchRule on a German system: it can't be told from a refusal.
const ProcessOutput kNoSuchRuleInGerman{
    1,
    "\r\nEs stimmen keine Regeln mit den angegebenen Kriterien \xC3\xBC"
    "berein.\r\n",
    ""};
const std::string kCannotStart = "The system cannot find the file specified. (os error 2)";

// Stands in for netsh: answers each run with the next of its answers (none: it can't be
// started) and keeps the arguments of every run.
class FakeNetsh {
 public:
  explicit FakeNetsh(std::vector<std::optional<ProcessOutput>> answers)
      : answers_(answers.begin(), answers.end()) {}

  netsh::Run run() {
    return
        [this](const netsh::Arguments& arguments) -> halvane::Result<ProcessOutput, std::string> {
          runs_.push_back(arguments);
          if (answers_.empty()) ADD_FAILURE() << "netsh run more often than answered";
          std::optional<ProcessOutput> answer;
          if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
          }
          if (!answer) return halvane::fail(kCannotStart);
          return *answer;
        };
  }

  const std::vector<netsh::Arguments>& runs() const { return runs_; }

 private:
  std::deque<std::optional<ProcessOutput>> answers_;
  std::vector<netsh::Arguments> runs_;
};

std::string error_of(const halvane::Result<void, std::string>& result) {
  return result ? "" : result.error();
}

TEST(NetshSteps, WithoutElevationNothingIsRunAndTheFailureSaysSo) {
  FakeNetsh netsh_stand_in({});
  const auto confined = netsh::confine(kBox, false, netsh_stand_in.run());
  const auto lifted = netsh::lift(false, netsh_stand_in.run());
  EXPECT_EQ(error_of(confined), netsh::kNotElevated);
  EXPECT_EQ(error_of(lifted), netsh::kNotElevated);
  EXPECT_TRUE(netsh_stand_in.runs().empty());
  EXPECT_NE(std::string(netsh::kNotElevated).find("administrator (elevated)"), std::string::npos);
}

TEST(NetshSteps, ASwitchOffIsDoneOnlyWhenNetshRemovedTheRulesOrFoundNone) {
  struct Case {
    const char* what;
    std::vector<std::optional<ProcessOutput>> answers;
    std::string error;  // empty: lifted
  };
  const Case cases[] = {
      {"both deleted", {kDeleted, kDeleted}, ""},
      {"none there", {kNoSuchRule, kNoSuchRule}, ""},
      {"only the block rule there", {kNoSuchRule, kDeleted}, ""},
      {"refused",
       {kNeedsElevation},
       "The requested operation requires elevation (Run as "
       "administrator)."},
      {"the allow rule gone, the block rule refused",
       {kDeleted, kNeedsElevation},
       "The requested operation requires elevation (Run as administrator)."},
      {"words that can't be read as no rule",
       {kNoSuchRuleInGerman},
       "Es stimmen keine Regeln mit den angegebenen Kriterien \xC3\xBC"
       "berein."},
      {"a failure without a word", {ProcessOutput{5, "", ""}}, "netsh exited with status 5"},
      {"netsh can't be started", {std::nullopt}, kCannotStart},
  };
  for (const Case& c : cases) {
    FakeNetsh netsh_stand_in(c.answers);
    EXPECT_EQ(error_of(netsh::lift(true, netsh_stand_in.run())), c.error) << c.what;
    // The allow rule first, then the block rule; nothing after a step that failed.
    const std::vector<netsh::Arguments> steps = {netsh::delete_allow_rule(),
                                                 netsh::delete_block_rule()};
    EXPECT_EQ(netsh_stand_in.runs(),
              std::vector<netsh::Arguments>(steps.begin(), steps.begin() + c.answers.size()))
        << c.what;
  }
}

TEST(NetshSteps, ASwitchOnClearsRulesOfEarlierRunsThenAddsBoth) {
  const std::vector<netsh::Arguments> steps = {
      netsh::delete_allow_rule(), netsh::delete_block_rule(), netsh::add_allow_rule(kBox),
      netsh::add_block_rule(kBox)};
  struct Case {
    const char* what;
    std::vector<std::optional<ProcessOutput>> answers;
    std::string error;  // empty: confined
  };
  // A rule that a delete left goes with the next switch-off, which deletes every rule of the
  // name: clearing only has to have been tried, so a netsh that answers in another language
  // doesn't stop the switch-on.
  const Case cases[] = {
      {"from none", {kNoSuchRule, kNoSuchRule, kAdded, kAdded}, ""},
      {"over earlier rules", {kDeleted, kDeleted, kAdded, kAdded}, ""},
      {"in another language", {kNoSuchRuleInGerman, kNoSuchRuleInGerman, kAdded, kAdded}, ""},
      {"the block rule refused",
       {kNoSuchRule, kNoSuchRule, kAdded, kNeedsElevation},
       "The requested operation requires elevation (Run as administrator)."},
      {"netsh can't be started", {std::nullopt}, kCannotStart},
  };
  for (const Case& c : cases) {
    FakeNetsh netsh_stand_in(c.answers);
    EXPECT_EQ(error_of(netsh::confine(kBox, true, netsh_stand_in.run())), c.error) << c.what;
    EXPECT_EQ(netsh_stand_in.runs(),
              std::vector<netsh::Arguments>(steps.begin(), steps.begin() + c.answers.size()))
        << c.what;
  }
}

}  // namespace
