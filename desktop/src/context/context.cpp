/*
 * Builds the application context from compiled-in values and the embedded asset table. The work
 * runs on a dedicated thread through run_joined. build_app_context reports any bad compiled-in
 * value by throwing. On the thread, that exception becomes a ThreadFailure, which
 * create_app_context turns into the text printed before exiting.
 */
#include "context/context.hpp"

#include <memory>
#include <stdexcept>

#include "assets/embedded_assets.hpp"
#include "config/compiled_config.hpp"
#include "context/app_config.hpp"
#include "context/named_thread.hpp"
#include "logging/logging.hpp"
#include "permissions/capability.hpp"
#include "text/escape.hpp"

namespace halvane_app::context {
namespace {

// Request paths come from the page: escaped and cut, they can't break the record's line or
// swell it.
void log_asset_fallback(std::string_view missing, std::string_view next) {
  const auto log = logging::logger(kAssetsLogTarget);
  // Checking the level first skips the escaping of both paths when debug records are off.
  if (!log->should_log(logging::Level::debug)) return;
  log->debug("asset {} not found, trying {}", halvane::text::loggable(missing),
             halvane::text::loggable(next));
}

}  // namespace

// Throws instead of returning an error; run_joined catches the exception on the context thread and
// reports its text as a failed ThreadFailure.
halvane::shell::AppContext build_app_context(halvane::assets::AssetTable assets) {
  auto settings = parse_app_config(config::app_json());
  if (!settings) {
    throw std::runtime_error("the compiled-in configuration is invalid: " + settings.error());
  }
  auto permissions = halvane::permissions::parse_capability(config::permissions_json());
  if (!permissions) {
    throw std::runtime_error("the compiled-in permissions are invalid: " + permissions.error());
  }
  const auto icon = config::window_icon_rgba();
  // Four bytes per RGBA pixel; with a size of 32, for example, the icon must be 4 * 32 * 32 = 4096
  // bytes.
  constexpr std::size_t kIconBytes =
      std::size_t{4} * config::kWindowIconSize * config::kWindowIconSize;
  if (icon.size() != kIconBytes) {
    throw std::runtime_error("the compiled-in window icon has " + std::to_string(icon.size()) +
                             " bytes, not " + std::to_string(kIconBytes));
  }

  halvane::shell::AppContext context;
  context.config = std::move(settings->config);
  context.package = std::move(settings->package);
  context.app_icon = std::nullopt;
  context.default_window_icon = {config::kWindowIconSize, config::kWindowIconSize, icon};
  context.permissions =
      std::make_unique<halvane::permissions::PermissionTable>(std::move(*permissions));
  // Reads context.config, so the configuration must already have been moved into the context
  // above.
  context.assets = std::make_unique<halvane::assets::EmbeddedAssets>(
      assets, context.config.content_security_policy, log_asset_fallback);
  return context;
}

halvane::shell::AppContext context_thread_main(halvane::assets::AssetTable assets) {
  return build_app_context(assets);
}

halvane::Result<halvane::shell::AppContext> create_app_context(halvane::assets::AssetTable assets) {
  // The lambda copies the asset table because the body runs on the other thread; the
  // value-returning overload of run_joined hands back the built context.
  auto context = run_joined(kContextThreadName, kContextThreadStackSize,
                            [assets] { return context_thread_main(assets); });
  if (context) return std::move(*context);
  return halvane::fail(context_failure_text(context.error()));
}

std::string context_failure_text(const ThreadFailure& failure) {
  // A thread that never started gives one line, such as "unable to create thread with 8MiB stack:
  // <reason>".
  if (failure.kind == ThreadFailure::Kind::not_started) {
    return std::string(kThreadNotStartedMessage) + ": " + failure.description;
  }
  // The failure's own report first, as a crashing thread would leave it, then the fixed line.
  return "thread '" + std::string(kContextThreadName) +
         "' failed: " + halvane::text::escape_controls(failure.description) + "\n" +
         std::string(kContextPanickedMessage);
}

}  // namespace halvane_app::context
