/*
 * Checks for updates in two stages. build() validates every endpoint as an https address, turns
 * the shell's version into a SemVer and takes the shared client from UpdateClient. check() then
 * fetches the endpoints one by one through fetch() and reads each body as this platform's release
 * description. The first one read goes to offered_update() for the comparison. Each failed
 * endpoint is logged with its full chain of causes, but only the last failure's short text reaches
 * the caller.
 */
#include "updater/app_updater.hpp"

#include <utility>

#include "logging/logging.hpp"
#include "net/status.hpp"
#include "net/url.hpp"
#include "text/escape.hpp"
#include "updater/text.hpp"
#include "updater/update_check.hpp"

namespace halvane_app::updater {

namespace {

namespace net = halvane::net;
using halvane::fail;
using halvane::Result;

// Rebuilds the version as text so that parse_semver applies its own rules: major 1, minor 4, patch
// 0, pre-release "beta" and build "7" give 1.4.0-beta+7.
Result<SemVer> version_of(const halvane::shell::SemanticVersion& version) {
  std::string text = concat({std::to_string(version.major), ".", std::to_string(version.minor), ".",
                             std::to_string(version.patch)});
  if (!version.pre_release.empty()) text += concat({"-", version.pre_release});
  if (!version.build.empty()) text += concat({"+", version.build});
  auto parsed = parse_semver(text);
  if (!parsed)
    return fail(concat({"the program's version ", text, " can't be read: ", parsed.error()}));
  return parsed;
}

// Why one endpoint gave no release description: the text for the page, and the whole chain of
// causes for the log.
struct FetchFailure {
  std::string text;
  std::string chain;
};

// Gives the page message() and the log message_with_cause(), so the log keeps the underlying
// reason the page text leaves out.
FetchFailure network_failure(const net::Error& error, const std::string& url) {
  FetchFailure failure{error.message(), error.message_with_cause()};
  // Only sending names the address in its text.
  if (error.kind() != net::Error::Kind::send) failure.chain += concat({" (", url, ")"});
  return failure;
}

// One endpoint's release description, as bytes.
halvane::runtime::Task<Result<std::string, FetchFailure>> fetch(
    std::shared_ptr<net::HttpClient> client, std::string url) {
  net::Request request;
  request.method = net::Method::get;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = AppUpdater::kFetchTimeout;
  auto sending = client->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return fail(network_failure(response.error(), url));
  const unsigned status = response->status();
  // Any status outside 200 to 299, a 301 or a 404 alike, fails this endpoint with the same text
  // for the page and the log.
  if (status < 200 || status > 299) {
    std::string text =
        concat({"the update server answered ", net::status_text(status), " for ", url});
    co_return fail(FetchFailure{text, text});
  }
  auto reading = response->read_body();
  auto body = co_await std::move(reading);
  if (!body) co_return fail(network_failure(body.error(), url));
  co_return std::move(*body);
}

// Every failed endpoint is a warning with its whole chain of causes: the page's text names the
// stage only, and without the reason a certificate or name problem can't be told apart.
void log_failure(const std::string& chain) {
  // should_log is checked first, so the chain is only escaped by loggable() when warn records are
  // kept.
  const auto log = logging::logger(kLogTarget);
  if (log->should_log(logging::Level::warn)) {
    log->warn("Update check failed: {}", halvane::text::loggable(chain));
  }
}

}  // namespace

// The client is built at most once, under the mutex, so concurrent first calls end up with one
// shared client. A failed build leaves client_ empty, and the next call tries again.
Result<std::shared_ptr<net::HttpClient>> UpdateClient::get() {
  std::lock_guard lock(mutex_);
  if (client_) return client_;
  net::ClientOptions options;
  options.connect_timeout = AppUpdater::kConnectTimeout;
  auto client = net::HttpClient::build(options);
  if (!client) return fail(std::move(client).error());
  client_ = *client;
  return client_;
}

AppUpdater::AppUpdater(std::vector<std::string> endpoints, SemVer current,
                       std::shared_ptr<net::HttpClient> client)
    : endpoints_(std::move(endpoints)), current_(std::move(current)), client_(std::move(client)) {}

Result<AppUpdater> AppUpdater::build(const halvane::shell::UpdaterSettings& settings,
                                     const halvane::shell::SemanticVersion& current,
                                     UpdateClient& clients) {
  // Every endpoint is validated before anything else is done, so a single bad address fails the
  // whole build even when the others are valid.
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  for (const std::string& endpoint : settings.endpoints) {
    auto url = net::parse_url(endpoint);
    if (!url) {
      return fail(
          concat({"the update endpoint \"", endpoint, "\" is not a valid address: ", url.error()}));
    }
    // Plain http endpoints are refused here, before any fetch is made.
    if (!url->https) {
      return fail(concat({"the update endpoint \"", endpoint, "\" is not an https address"}));
    }
  }
  auto version = version_of(current);
  if (!version) return fail(std::move(version).error());

  auto client = clients.get();
  if (!client) return fail(std::move(client).error());
  return AppUpdater(settings.endpoints, std::move(*version), std::move(*client));
}

halvane::runtime::Task<Result<std::optional<ReleaseDescription>>> AppUpdater::check() const {
  // Copies: the frame must not depend on *this once suspended.
  const std::vector<std::string> endpoints = endpoints_;
  const SemVer current = current_;
  const std::shared_ptr<net::HttpClient> client = client_;

  // Holds only the most recent failure's page text; when every endpoint fails, check() fails with
  // it.
  std::string last_error;
  for (const std::string& endpoint : endpoints) {
    auto fetching = fetch(client, endpoint);
    auto body = co_await std::move(fetching);
    if (!body) {
      log_failure(body.error().chain);
      last_error = std::move(body).error().text;
      continue;
    }
    // A body that doesn't read as a release description for current_platform() also counts as a
    // failed endpoint, and is logged with the endpoint appended.
    auto release = read_release_description(*body, current_platform());
    if (!release) {
      log_failure(concat({release.error(), " (", endpoint, ")"}));
      last_error = std::move(release).error();
      continue;
    }
    // The first description read ends the loop. Later endpoints are not tried, even when this one
    // offers nothing newer.
    co_return offered_update(current, std::move(*release));
  }
  // Reached when no endpoint gave a release description; last_error then holds the last endpoint's
  // failure text.
  co_return fail(std::move(last_error));
}

}  // namespace halvane_app::updater
