/*
 * Builds the "opener" plugin, which serves only open_url. It reads the url argument, refuses any
 * "with" program, and checks the address through check_open_url. It then hands the address to the
 * injected launcher and resolves with null or rejects with the launcher's error. check_open_url
 * combines a scheme allow-list with the caller's authority, and launch_default_program is the GIO
 * launcher used by default.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <array>

#include "shell/arguments.hpp"
#include "shell/builtins.hpp"

namespace halvane::shell {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

class OpenerPlugin : public Plugin {
 public:
  OpenerPlugin(bool handle_link_clicks, UrlLauncher launcher)
      : handle_link_clicks_(handle_link_clicks), launcher_(std::move(launcher)) {}

  std::string_view module() const override { return "opener"; }

  Result<void> setup(PluginSetup& setup) override {
    // Only ever sets open_links and never clears it, so with link handling off the bridge keeps
    // its existing value.
    if (handle_link_clicks_) setup.bridge.open_links = true;
    return {};
  }

  void invoke(const BuiltinCall& call) override {
    if (call.command != "open_url") {
      call.responder.reject(not_supported_text(call.name));
      return;
    }
    auto url = args::text(call.name, call.arguments, "url");
    if (!url) {
      call.responder.reject(url.error());
      return;
    }
    // Naming the program to open it with would let the page start any program: refused.
    auto with = args::optional_text(call.name, call.arguments, "with");
    if (!with) {
      call.responder.reject(with.error());
      return;
    }
    if (*with) {
      call.responder.reject("Opening an address with a chosen program is not supported");
      return;
    }
    if (auto allowed = check_open_url(*url, call.authority); !allowed) {
      call.responder.reject(allowed.error());
      return;
    }
    auto opened = launcher_(*url);
    // The page receives the JSON text null on success.
    opened ? call.responder.resolve("null") : call.responder.reject(opened.error());
  }

 private:
  bool handle_link_clicks_;
  UrlLauncher launcher_;
};

}  // namespace

bool is_openable_address(std::string_view url) {
  constexpr std::array<std::string_view, 4> kinds = {"http:", "https:", "mailto:", "tel:"};
  for (std::string_view kind : kinds) {
    if (starts_with_ignoring_case(url, kind)) return true;
  }
  return false;
}

Result<void> check_open_url(std::string_view url, const CommandAuthority& authority) {
  // Both conditions must hold: a tel: address still fails if the authority's opener scope does not
  // allow it.
  if (!is_openable_address(url) || !authority.opener_allows(url)) {
    return fail("Not allowed to open url " + std::string(url));
  }
  return {};
}

Result<void> launch_default_program(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The null check covers a failure reported without a GError.
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Failed to open " + url + ": " + text);
  }
  return {};
}

std::unique_ptr<Plugin> make_opener_plugin(bool handle_link_clicks, UrlLauncher launcher) {
  return std::make_unique<OpenerPlugin>(handle_link_clicks, std::move(launcher));
}

}  // namespace halvane::shell
