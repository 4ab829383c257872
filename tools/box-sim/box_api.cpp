/*
 * Maps each request path to one handler in a fixed table and turns its result into an ApiReply
 * with an "ok" flag. answer_api_request finds the route by path and answers 404 or 405 before any
 * handler runs. It calls a GET handler directly, while a POST first needs a JSON object body from
 * read_object and then checks its own fields with require. Handlers act on the BoxModel passed in,
 * using the time the caller gives.
 */
#include "box_api.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>

namespace halvane::box_sim {
namespace {

using nlohmann::json;
namespace http = boost::beast::http;

// Adds "ok": true to the given fields, so ok({{"paused", true}}) answers 200 with both keys; the
// caller sets reboot when needed.
ApiReply ok(json fields = json::object()) {
  fields["ok"] = true;
  return ApiReply{200, std::move(fields), {}, false};
}

ApiReply error_reply(unsigned status, std::string message) {
  return ApiReply{status, json{{"ok", false}, {"error", std::move(message)}}, {}, false};
}

// The JSON object of a POST, or the answer that refuses it.
struct Body {
  // Set when the body was accepted; otherwise refusal holds the 415 or 400 answer.
  std::optional<json> object;
  ApiReply refusal;
};

// Compares only the media type before any ';', with trailing blanks trimmed and letters lowered.
// "Application/JSON ; charset=utf-8" matches, while a leading blank or an empty header does not.
bool is_json_media_type(std::string_view content_type) {
  const auto end = content_type.find(';');
  auto media = content_type.substr(0, end);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  constexpr std::string_view wanted = "application/json";
  return std::equal(media.begin(), media.end(), wanted.begin(), wanted.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

Body read_object(const Request& request) {
  if (!is_json_media_type(request[http::field::content_type])) {
    return {std::nullopt, error_reply(415, "expected Content-Type application/json")};
  }
  // Parsing without exceptions yields a discarded value on bad JSON, which becomes a 400.
  json value = json::parse(request.body(), nullptr, false);
  if (value.is_discarded()) return {std::nullopt, error_reply(400, "request body is not JSON")};
  if (!value.is_object()) {
    return {std::nullopt, error_reply(400, "request body must be a JSON object")};
  }
  return {std::move(value), {}};
}

std::optional<ApiReply> require(const json& body, const char* key, json::value_t type,
                                const char* type_name) {
  if (!body.contains(key)) return error_reply(400, std::string("missing field `") + key + "`");
  const json& value = body.at(key);
  // number_unsigned here admits any integer, negative ones included, so post_setup makes its own
  // range check; floats fail.
  const bool matches =
      type == json::value_t::number_unsigned ? value.is_number_integer() : value.type() == type;
  if (!matches) return error_reply(400, std::string("`") + key + "` must be " + type_name);
  return std::nullopt;
}

ApiReply post_wifi(BoxModel& box, const json& body, Clock::time_point now) {
  // Fields are checked in this order, so a body missing both reports `password` first.
  if (auto refusal = require(body, "password", json::value_t::string, "a string")) return *refusal;
  if (auto refusal = require(body, "ssid", json::value_t::string, "a string")) return *refusal;
  auto ssid = body.at("ssid").get<std::string>();
  if (ssid.empty()) return error_reply(400, "`ssid` must not be empty");
  box.join_wifi(ssid, now);
  return ok({{"ssid", std::move(ssid)}, {"state", "connecting"}});
}

ApiReply post_bridges(BoxModel& box, const json& body, Clock::time_point now) {
  if (auto refusal = require(body, "bridges", json::value_t::string, "a string")) return *refusal;
  if (auto refusal = require(body, "skip", json::value_t::boolean, "a boolean")) return *refusal;
  const bool skip = body.at("skip").get<bool>();
  // With skip true the text is still required, but the model counts 0 bridges.
  box.set_bridges(body.at("bridges").get_ref<const std::string&>(), skip, now);
  return ok({{"bridges_count", box.bridges_count()}, {"skip", skip}});
}

ApiReply post_setup(BoxModel& box, const json& body, Clock::time_point now) {
  if (auto refusal = require(body, "tier", json::value_t::number_unsigned, "an integer")) {
    return *refusal;
  }
  const json& tier = body.at("tier");
  // A negative integer reads as number_integer, every other integer as number_unsigned.
  if (!tier.is_number_unsigned() || tier.get<std::uint64_t>() > 255) {
    return error_reply(400, "`tier` must be between 0 and 255");
  }
  // `account` must be present even when null; a string only marks an account as configured.
  if (!body.contains("account")) return error_reply(400, "missing field `account`");
  const json& account = body.at("account");
  if (!account.is_string() && !account.is_null()) {
    return error_reply(400, "`account` must be a string or null");
  }
  const auto level = static_cast<unsigned>(tier.get<std::uint64_t>());
  box.complete_setup(level, account.is_string(), now);
  return ok({{"setup_done", true}, {"tier", level}});
}

using GetHandler = std::function<json(BoxModel&, Clock::time_point)>;
using PostHandler = std::function<ApiReply(BoxModel&, const json&, Clock::time_point)>;

struct Route {
  std::string_view path;
  http::verb method;
  GetHandler get;    // for GET routes
  PostHandler post;  // for POST routes
};

const std::vector<Route>& routes() {
  // Searched linearly by path; each path appears once, so a mismatched method gets the one allowed
  // method in Allow.
  static const std::vector<Route> table = {
      // Answered by the stream itself; listed so that another method gets a 405.
      {status_stream_path, http::verb::get, {}, {}},
      {"/api/wifi/scan",
       http::verb::get,
       [](BoxModel& box, auto) { return box.wifi_networks(); },
       {}},
      {"/api/logs", http::verb::get, [](BoxModel& box, auto) { return box.logs(); }, {}},
      {"/api/config", http::verb::get, [](BoxModel& box, auto now) { return box.config(now); }, {}},
      {"/api/update/check",
       http::verb::get,
       [](BoxModel& box, auto now) { return box.update_check(now); },
       {}},
      {"/api/update/status",
       http::verb::get,
       [](BoxModel& box, auto now) { return box.update_status(now); },
       {}},
      {"/api/wifi", http::verb::post, {}, post_wifi},
      {"/api/bridges", http::verb::post, {}, post_bridges},
      {"/api/setup", http::verb::post, {}, post_setup},
      {"/api/pause",
       http::verb::post,
       {},
       [](BoxModel& box, const json&, auto now) {
         box.set_paused(true, now);
         return ok({{"paused", true}});
       }},
      {"/api/resume",
       http::verb::post,
       {},
       [](BoxModel& box, const json&, auto now) {
         box.set_paused(false, now);
         return ok({{"paused", false}});
       }},
      {"/api/reboot",
       http::verb::post,
       {},
       [](BoxModel&, const json&, auto) {
         // Only flags the reply; ApiServer starts the reboot once the answer is written.
         ApiReply reply = ok({{"rebooting", true}});
         reply.reboot = true;
         return reply;
       }},
      {"/api/factory-reset",
       http::verb::post,
       {},
       [](BoxModel& box, const json&, auto now) {
         box.factory_reset(now);
         return ok({{"setup_done", false}});
       }},
      {"/api/tor/new-identity",
       http::verb::post,
       {},
       [](BoxModel& box, const json&, auto now) {
         box.new_identity(now);
         return ok();
       }},
      {"/api/update/apply",
       http::verb::post,
       {},
       [](BoxModel& box, const json&, auto now) {
         // Both refusals are 409. On start the reply is the update status plus ok, which already
         // reads installed when the update duration is zero, since start_update settles again
         // after starting.
         switch (box.start_update(now)) {
           case BoxModel::UpdateStart::nothing_offered:
             return error_reply(409, "no update available");
           case BoxModel::UpdateStart::already_running:
             return error_reply(409, "an update is already being installed");
           case BoxModel::UpdateStart::started:
             break;
         }
         return ok(box.update_status(now));
       }},
  };
  return table;
}

}  // namespace

std::string_view request_path(const Request& request) {
  const std::string_view target = request.target();
  // "/api/logs?n=5" gives "/api/logs"; without '?', find returns npos and the whole target is
  // kept.
  return target.substr(0, target.find('?'));
}

bool is_status_stream_request(const Request& request) {
  // Any other method on the stream path falls through to answer_api_request and its 405.
  return request.method() == http::verb::get && request_path(request) == status_stream_path;
}

ApiReply answer_api_request(BoxModel& box, const Request& request, Clock::time_point now) {
  const auto path = request_path(request);
  const auto route = std::find_if(routes().begin(), routes().end(),
                                  [&](const Route& candidate) { return candidate.path == path; });
  if (route == routes().end()) {
    // The 404 echoes the requested path in a "path" field.
    ApiReply reply = error_reply(404, "not found");
    reply.body["path"] = std::string(path);
    return reply;
  }
  if (request.method() != route->method) {
    ApiReply reply = error_reply(405, "method not allowed");
    reply.extra_headers = "Allow: " + std::string(http::to_string(route->method)) + "\r\n";
    return reply;
  }
  if (route->get) return ApiReply{200, route->get(box, now), {}, false};
  // Only the stream's entry has neither handler; serve answers its GET before calling here.
  if (!route->post) return error_reply(500, "no handler");  // the stream, answered elsewhere
  Body body = read_object(request);
  // The body is parsed only after path and method matched, so a 404 or 405 never depends on it.
  if (!body.object) return body.refusal;
  return route->post(box, *body.object, now);
}

}  // namespace halvane::box_sim
