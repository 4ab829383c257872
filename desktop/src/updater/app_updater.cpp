#include "updater/app_updater.hpp"

#include <utility>

#include "net/status.hpp"
#include "net/url.hpp"
#include "updater/text.hpp"
#include "updater/update_check.hpp"

namespace halvane_app::updater {

namespace {

namespace net = halvane::net;
using halvane::fail;
using halvane::Result;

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

// One endpoint's release description, as bytes.
halvane::runtime::Task<Result<std::string>> fetch(std::shared_ptr<net::HttpClient> client,
                                                  std::string url) {
  net::Request request;
  request.method = net::Method::get;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = AppUpdater::kFetchTimeout;
  auto sending = client->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return fail(response.error().message());
  const unsigned status = response->status();
  if (status < 200 || status > 299) {
    co_return fail(concat({"the update server answered ", net::status_text(status), " for ", url}));
  }
  auto reading = response->read_body();
  auto body = co_await std::move(reading);
  if (!body) co_return fail(body.error().message());
  co_return std::move(*body);
}

}  // namespace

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
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  for (const std::string& endpoint : settings.endpoints) {
    auto url = net::parse_url(endpoint);
    if (!url) {
      return fail(
          concat({"the update endpoint \"", endpoint, "\" is not a valid address: ", url.error()}));
    }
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

  std::string last_error;
  for (const std::string& endpoint : endpoints) {
    auto fetching = fetch(client, endpoint);
    auto body = co_await std::move(fetching);
    if (!body) {
      last_error = std::move(body).error();
      continue;
    }
    auto release = read_release_description(*body, current_platform());
    if (!release) {
      last_error = std::move(release).error();
      continue;
    }
    co_return offered_update(current, std::move(*release));
  }
  co_return fail(std::move(last_error));
}

}  // namespace halvane_app::updater
