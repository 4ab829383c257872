/*
 * Turns the box commands into HTTP requests and their answers into command outcomes.
 * prepare_box_request maps a command id and its arguments to a BoxRequest of kind, path and body.
 * send_box_request then dispatches on the kind to ApiClient::get, in its JSON or text-list form,
 * or to post, and hands the result to the matching answer_ function. Argument failures stop during
 * preparation, before anything is sent. Ids that is_box_command excludes fall to the refusal at
 * the end of prepare_box_request.
 */
#include "commands/box_commands.hpp"

#include <utility>

#include "commands/arguments.hpp"
#include "logging/logging.hpp"
#include "text/escape.hpp"

namespace halvane_app::commands {

namespace {

using halvane::fail;
using halvane::command::Arguments;
using nlohmann::json;

using Prepared = halvane::Result<BoxRequest, std::string>;

// Records are written only when the filter lets them through, so that a quiet program doesn't
// even format them.
template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  const auto log = logging::logger(kLogTarget);
  if (log->should_log(logging::Level::info)) log->info(format, std::forward<Args>(args)...);
}

// Every POST carries a JSON body; commands without arguments send an empty object, written as {}.
BoxRequest post(std::string_view path, json body = json::object()) {
  return BoxRequest{BoxRequestKind::post, path, std::move(body)};
}

// A GET sends no body; the kind alone decides how its answer is read.
BoxRequest get(BoxRequestKind kind, std::string_view path) {
  return BoxRequest{kind, path, {}};
}

// The Wi-Fi password goes into the body and nowhere else.
Prepared prepare_setup_wifi(const Arguments& arguments) {
  constexpr std::string_view kName = "setup_wifi";
  // Arguments are read in order, so when both are missing the error names ssid.
  auto ssid = text_argument(arguments, kName, "ssid");
  if (!ssid) return fail(std::move(ssid).error());
  auto password = text_argument(arguments, kName, "password");
  if (!password) return fail(std::move(password).error());
  log_info("setup_wifi: ssid={}", halvane::text::loggable(*ssid));
  return post("/api/wifi", json{{"password", std::move(*password)}, {"ssid", std::move(*ssid)}});
}

Prepared prepare_setup_bridges(const Arguments& arguments) {
  constexpr std::string_view kName = "setup_bridges";
  auto bridges = text_argument(arguments, kName, "bridges");
  if (!bridges) return fail(std::move(bridges).error());
  auto skip = flag_argument(arguments, kName, "skip");
  if (!skip) return fail(std::move(skip).error());
  // Only the length of the bridge text is logged, never its content.
  log_info("setup_bridges: skip={}, bridges_len={}", *skip, bridges->size());
  return post("/api/bridges", json{{"bridges", std::move(*bridges)}, {"skip", *skip}});
}

// The account goes into the body and nowhere else.
Prepared prepare_setup_tier(const Arguments& arguments) {
  constexpr std::string_view kName = "setup_tier";
  auto tier = u8_argument(arguments, kName, "tier");
  if (!tier) return fail(std::move(tier).error());
  auto account = optional_text_argument(arguments, kName, "account");
  if (!account) return fail(std::move(account).error());
  log_info("setup_tier: tier={}", *tier);
  // An absent or null account is sent as an explicit null value rather than left out of the body.
  json account_value = *account ? json(std::move(**account)) : json(nullptr);
  return post("/api/setup", json{{"account", std::move(account_value)}, {"tier", *tier}});
}

}  // namespace

// Seven ids are answered without contacting the box. Any other id, including one added to
// CommandId later, counts as a box command unless it is listed here.
bool is_box_command(CommandId id) noexcept {
  switch (id) {
    case CommandId::get_status:
    case CommandId::is_box_connected:
    case CommandId::check_for_updates:
    case CommandId::enable_kill_switch:
    case CommandId::check_usb_interface:
    case CommandId::disable_kill_switch:
    case CommandId::is_kill_switch_enabled:
      return false;
    default:
      return true;
  }
}

Prepared prepare_box_request(CommandId id, const Arguments& arguments) {
  using enum CommandId;
  switch (id) {
    case get_logs:
      // Logs are the one answer read as a list of strings.
      return get(BoxRequestKind::get_texts, "/api/logs");
    case scan_wifi:
      log_info("scan_wifi requested");
      // This path is the one get_timeout gives 30 s instead of 5 s.
      return get(BoxRequestKind::get_scan, "/api/wifi/scan");
    case get_config:
      return get(BoxRequestKind::get_reply, "/api/config");
    case pi_update_check:
      log_info("pi_update_check requested");
      return get(BoxRequestKind::get_reply, "/api/update/check");
    case pi_update_status:
      return get(BoxRequestKind::get_reply, "/api/update/status");
    case setup_wifi:
      return prepare_setup_wifi(arguments);
    case setup_bridges:
      return prepare_setup_bridges(arguments);
    case setup_tier:
      return prepare_setup_tier(arguments);
    case pause_box:
      log_info("pause_box requested");
      return post("/api/pause");
    case resume_box:
      log_info("resume_box requested");
      return post("/api/resume");
    case tor_new_identity:
      return post("/api/tor/new-identity");
    case reboot_box:
      return post("/api/reboot");
    case factory_reset:
      return post("/api/factory-reset");
    case pi_update_apply:
      log_info("pi_update_apply requested");
      return post("/api/update/apply");
    default:
      // Reached for ids without a box request, including those that is_box_command excludes;
      // nothing is sent.
      return fail(std::string(command_name(id)) + " sends nothing to the box");
  }
}

CommandOutcome answer_get_reply(halvane::Result<json, halvane::net::Error> reply) {
  // Only the client error's message reaches the command's failure text.
  if (!reply) return fail(reply.error().message());
  return write_box_reply(*reply);
}

CommandOutcome answer_get_scan(halvane::Result<json, halvane::net::Error> reply) {
  if (!reply) return fail(reply.error().message());
  // The scan answer goes through read_scan_reply first, and a failure there becomes the command's
  // failure.
  auto networks = read_scan_reply(*reply);
  if (!networks) return fail(std::move(networks).error());
  return write_wifi_networks(*networks);
}

CommandOutcome answer_get_texts(halvane::Result<api::TextList, halvane::net::Error> reply) {
  if (!reply) return fail(reply.error().message());
  return write_texts(*reply);
}

// post's errors are already worded, so they pass through unchanged.
CommandOutcome answer_post(halvane::Result<json, std::string> reply) {
  if (!reply) return fail(std::move(reply).error());
  return write_box_reply(*reply);
}

halvane::runtime::Task<CommandOutcome> send_box_request(const api::ApiClient& client,
                                                        BoxRequest request) {
  // The path is copied into a string owned by the coroutine before the first suspension, because
  // get and post take it by value.
  std::string path(request.path);
  switch (request.kind) {
    case BoxRequestKind::get_reply: {
      auto getting = client.get(std::move(path));
      auto reply = co_await std::move(getting);
      co_return answer_get_reply(std::move(reply));
    }
    // Uses the plain JSON get; only the answer handling differs from get_reply.
    case BoxRequestKind::get_scan: {
      auto getting = client.get(std::move(path));
      auto reply = co_await std::move(getting);
      co_return answer_get_scan(std::move(reply));
    }
    case BoxRequestKind::get_texts: {
      auto getting = client.get<api::TextList>(std::move(path));
      auto reply = co_await std::move(getting);
      co_return answer_get_texts(std::move(reply));
    }
    case BoxRequestKind::post: {
      auto posting = client.post(std::move(path), std::move(request.body));
      auto reply = co_await std::move(posting);
      co_return answer_post(std::move(reply));
    }
  }
  // Reached only for a kind value outside the four enumerators.
  co_return fail("unknown kind of box request");
}

}  // namespace halvane_app::commands
