// The fourteen commands that send one request to the box: five GETs that pass the box's reply
// on (scan_wifi reshapes it into networks, get_logs wants a list of texts) and nine POSTs that
// ask the box to act. A call is two halves around the round trip:
//
//   prepare_box_request   reads the JSON arguments, writes the command's info record, builds
//                         the request; a bad argument ends the call here, before anything is
//                         logged or sent;
//   send_box_request      sends it through the ApiClient and turns the reply (or the error) into
//                         the page's answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "api/api_client.hpp"
#include "base/result.hpp"
#include "command/call.hpp"
#include "commands/command_table.hpp"
#include "commands/replies.hpp"
#include "net/error.hpp"
#include "runtime/runtime.hpp"

namespace halvane_app::commands {

// The log target of the commands' records.
inline constexpr std::string_view kLogTarget = "halvane_app::commands";

enum class BoxRequestKind {
  get_reply,  // any JSON, passed on
  get_scan,   // any JSON, read as networks
  get_texts,  // a list of texts
  post,       // the body below; the reply passed on
};

struct BoxRequest {
  BoxRequestKind kind = BoxRequestKind::get_reply;
  std::string_view path;
  nlohmann::json body;  // POST only: an object, its keys written sorted
};

// Whether the command is one of the fourteen.
bool is_box_command(CommandId id) noexcept;

// The first half of a box command's call; the error is the rejection text of its first bad
// argument. `id` must be a box command.
halvane::Result<BoxRequest, std::string> prepare_box_request(
    CommandId id, const halvane::command::Arguments& arguments);

// The page's answer from what `get` or `post` gave.
CommandOutcome answer_get_reply(halvane::Result<nlohmann::json, halvane::net::Error> reply);
CommandOutcome answer_get_scan(halvane::Result<nlohmann::json, halvane::net::Error> reply);
CommandOutcome answer_get_texts(halvane::Result<api::TextList, halvane::net::Error> reply);
CommandOutcome answer_post(halvane::Result<nlohmann::json, std::string> reply);

// The second half: the round trip and the answer. The client must outlive the call.
halvane::runtime::Task<CommandOutcome> send_box_request(const api::ApiClient& client,
                                                        BoxRequest request);

}  // namespace halvane_app::commands
