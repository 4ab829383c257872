// What the kill switch's tests share: a configuration home of their own, and a private network
// namespace whose thread makes the kill switch's calls against the kernel's own firewall there,
// with the system's nft beside it to look at the table and to tamper with it. Every other thread
// of the test goes without the network-administration right, so that nothing can reach the
// machine's own firewall. Needs root; skipped otherwise.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/private_network.hpp"
#include "../support/thread_rights.hpp"
#include "fake_programs.hpp"
#include "killswitch/killswitch.hpp"

namespace halvane::testing {

class KillSwitchNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    auto network = PrivateNetwork::make();
    if (!network) {
      GTEST_SKIP() << "the kill switch is tried in private network namespaces, which this run "
                      "can't make: "
                   << network.error();
    }
    network_ = std::move(*network);
  }

  // Runs `work` on the namespace's thread, which holds the right.
  template <class Work>
  auto in_network(Work work) {
    return network_->run(std::move(work));
  }

  bool enabled() {
    return in_network([] { return halvane_app::killswitch::is_enabled(); });
  }

  // The system's nft, in the namespace.
  halvane::Result<std::string, std::string> nft(std::vector<std::string> arguments,
                                                std::string input = "") {
    arguments.insert(arguments.begin(), system_nft());
    return network_->run_program(std::move(arguments), std::move(input));
  }

  // The namespace's whole rule set as nft writes it, or its words when it can't.
  std::string rule_set() {
    auto listed = nft({"list", "ruleset"});
    return listed ? *listed : listed.error();
  }

  static std::string system_nft() {
    for (const char* nft : {"/usr/sbin/nft", "/sbin/nft"}) {
      if (std::filesystem::exists(nft)) return nft;
    }
    return "nft";
  }

  std::filesystem::path lock_file() const { return config_home_ / "halvane" / "kill-switch.lock"; }

  ScratchDir scratch_;
  std::filesystem::path config_home_ = scratch_.path() / "home" / ".config";
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_home_.string()};
  // ip and nft live in the administrator's folders, which a test's PATH may lack.
  ScopedEnv path_{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"};
  WithoutNetworkAdminRight outside_the_namespace_;
  std::unique_ptr<PrivateNetwork> network_;
};

}  // namespace halvane::testing
