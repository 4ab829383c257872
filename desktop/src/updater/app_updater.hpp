// The application updater: asks the update server whether a newer version of the program is
// offered. It reads the release description from the configured endpoints over https (the
// system's trust store, host names checked), picks this platform's package and compares the
// offered version with the program's own. It only reports: nothing is downloaded or installed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "shell_api/context.hpp"
#include "updater/release_description.hpp"
#include "updater/semver.hpp"

namespace halvane_app::updater {

// The HTTPS client that the update checks share for the program's whole run, as a managed
// object: made by the first check, then kept, so that later checks reuse its connections rather
// than each setting up a client of its own. Safe from any thread.
class UpdateClient {
 public:
  halvane::Result<std::shared_ptr<halvane::net::HttpClient>, std::string> get();

 private:
  std::mutex mutex_;
  std::shared_ptr<halvane::net::HttpClient> client_;
};

// The target of the warning written for each endpoint that gave no release description.
inline constexpr std::string_view kLogTarget = "halvane_app::updater";

class AppUpdater {
 public:
  // Connecting may take this long, and a whole fetch this long.
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds kFetchTimeout{30'000};

  // An updater for these settings, comparing with `current` and fetching through `clients`'
  // client. Fails with a text when there is no endpoint, an endpoint is not an https address, the
  // version can't be read, or the HTTPS client can't be set up.
  static halvane::Result<AppUpdater, std::string> build(
      const halvane::shell::UpdaterSettings& settings,
      const halvane::shell::SemanticVersion& current, UpdateClient& clients);

  // The offered release when it is newer than the current version; nothing when it isn't. The
  // endpoints are tried in order until one answers with a release description; the error is the
  // last one's. Each endpoint that fails is logged at warn with the whole chain of causes (the
  // TLS reason, the resolver's words), which the error's text leaves out. Redirects are not
  // followed.
  halvane::runtime::Task<halvane::Result<std::optional<ReleaseDescription>, std::string>> check()
      const;

 private:
  AppUpdater(std::vector<std::string> endpoints, SemVer current,
             std::shared_ptr<halvane::net::HttpClient> client);

  std::vector<std::string> endpoints_;
  SemVer current_;
  std::shared_ptr<halvane::net::HttpClient> client_;
};

}  // namespace halvane_app::updater
