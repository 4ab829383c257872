#include "usb_check/usb_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_programs.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::testing::path_with;
using halvane::testing::recorded_lines;
using halvane::testing::ScopedEnv;
using halvane::testing::ScratchDir;
using halvane::testing::write_bytes;
using halvane::testing::write_script;
using halvane_app::usb_check::check_rndis_interface;
using halvane_app::usb_check::usb_check_reply;
using halvane_app::usb_check::UsbCheckResult;

const UsbCheckResult kFound{"linux", true, "usb0/RNDIS", "192.168.100.x", std::nullopt};
const UsbCheckResult kNotFound{
    "linux", false, std::nullopt, std::nullopt,
    "No interface with gateway 192.168.100.1 found. Check USB cable and RNDIS driver."};

// An ipconfig that records how it was called, prints the listing of the current case, and
// then complains and fails, which must not matter.
class UsbCheck : public ::testing::Test {
 protected:
  UsbCheck() : path_("PATH", path_with(scratch_.path() / "bin")) {
    fs::create_directories(scratch_.path() / "bin");
    write_script(scratch_.path() / "bin" / "ipconfig",
                 halvane::testing::record_arguments_to(log()) + "cat '" + listing().string() +
                     "'\necho 'ipconfig: something went wrong' >&2\nexit 1\n");
    write_bytes(listing(), "");
  }

  fs::path listing() const { return scratch_.path() / "listing.txt"; }
  fs::path log() const { return scratch_.path() / "ipconfig.log"; }

  ScratchDir scratch_;
  ScopedEnv path_;
};

TEST_F(UsbCheck, LooksForTheBoxNetworkInTheListing) {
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
    write_bytes(listing(), c.listing);
    auto checked = check_rndis_interface();
    ASSERT_TRUE(checked) << c.name << ": " << checked.error();
    EXPECT_EQ(*checked, c.found ? kFound : kNotFound) << c.name;
  }
  // Run by name and without arguments each time.
  EXPECT_EQ(recorded_lines(log()), std::vector<std::string>(std::size(cases), ""));
}

TEST_F(UsbCheck, FailsWhenIpconfigCannotBeRun) {
  fs::remove(scratch_.path() / "bin" / "ipconfig");
  auto checked = check_rndis_interface();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Failed to run ipconfig: No such file or directory (os error 2)");
}

TEST_F(UsbCheck, CallsAtTheSameTimeEachRunTheirOwnIpconfig) {
  write_bytes(listing(), "   IPv4 Address. . . . : 192.168.100.2\r\n");
  constexpr int kThreads = 8;
  std::atomic<int> wrong = 0;
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&wrong] {
        for (int i = 0; i < 5; ++i) {
          auto checked = check_rndis_interface();
          if (!checked || *checked != kFound) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(recorded_lines(log()).size(), 5U * kThreads);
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
