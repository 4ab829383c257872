#include "platform/nft_rules.hpp"

#include <string>
#include <utility>

namespace halvane::platform::nft {
namespace {

using nlohmann::json;

json table() {
  return {{"family", kFamily}, {"name", kTable}};
}

// A chain on the hook of its own name; what no rule takes passes.
json base_chain(const char* hook) {
  return {{"family", kFamily}, {"table", kTable}, {"name", hook},      {"type", "filter"},
          {"hook", hook},      {"prio", 0},       {"policy", "accept"}};
}

json rule(const char* chain, json expressions) {
  return {
      {"family", kFamily}, {"table", kTable}, {"chain", chain}, {"expr", std::move(expressions)}};
}

// The expressions, in the words of nftables' JSON.
json match(json left, json right, const char* op = "==") {
  return {{"match", {{"op", op}, {"left", std::move(left)}, {"right", std::move(right)}}}};
}
json meta(const char* key) {
  return {{"meta", {{"key", key}}}};
}
json header_field(const char* protocol, const char* field) {
  return {{"payload", {{"protocol", protocol}, {"field", field}}}};
}
json connection_state_in(json states) {
  return match({{"ct", {{"key", "state"}}}}, std::move(states), "in");
}
json accept() {
  return {{"accept", nullptr}};
}
json reject() {
  return {{"reject", {{"type", "icmpx"}, {"expr", "admin-prohibited"}}}};
}

json commands(json list) {
  return {{"nftables", std::move(list)}};
}

// Declaring the table first makes the deletion valid when there is none yet, so a loading
// replaces an earlier one's table, and a removal succeeds whether or not there was one.
json removal_steps() {
  return json::array({{{"add", {{"table", table()}}}}, {{"delete", {{"table", table()}}}}});
}

}  // namespace

// Rejecting (rather than dropping) answers each packet with an ICMP error, so that a connection
// fails at once instead of waiting for its time-out. Those answers to forwarded packets leave
// through the output hook: it lets that kind of error out, and only as the answer to a tracked
// connection. Forwarded packets pass to the one address, and from it only as the answers to a
// connection tracked already: a machine behind this one that takes the address for its own
// starts nothing.
std::vector<json> loaded_entries(const Ipv4Address& allowed) {
  const std::string address = allowed.text();
  auto admin_prohibited = [](const char* icmp) {
    return json::array({connection_state_in("related"),
                        match(header_field(icmp, "type"), "destination-unreachable"),
                        match(header_field(icmp, "code"), "admin-prohibited"), accept()});
  };
  return {
      {{"table", table()}},
      {{"chain", base_chain("output")}},
      {{"chain", base_chain("forward")}},
      {{"rule", rule("output", {match(meta("oif"), "lo"), accept()})}},
      {{"rule", rule("output", {match(header_field("ip", "daddr"), address), accept()})}},
      {{"rule", rule("output", admin_prohibited("icmp"))}},
      {{"rule", rule("output", admin_prohibited("icmpv6"))}},
      {{"rule", rule("output", {reject()})}},
      {{"rule", rule("forward", {match(meta("iif"), "lo"), accept()})}},
      {{"rule", rule("forward", {match(meta("oif"), "lo"), accept()})}},
      {{"rule", rule("forward", {match(header_field("ip", "daddr"), address), accept()})}},
      {{"rule", rule("forward", {match(header_field("ip", "saddr"), address),
                                 connection_state_in({"established", "related"}), accept()})}},
      {{"rule", rule("forward", {reject()})}},
  };
}

json loading(const Ipv4Address& allowed) {
  json steps = removal_steps();
  for (json& entry : loaded_entries(allowed)) steps.push_back({{"add", std::move(entry)}});
  return commands(std::move(steps));
}

json removal() {
  return commands(removal_steps());
}

json table_listing() {
  return commands(json::array({{{"list", {{"table", table()}}}}}));
}

json tables_listing() {
  return commands(json::array({{{"list", {{"tables", nullptr}}}}}));
}

}  // namespace halvane::platform::nft
