// nftables through libnftables, in the process: one table of our own, `inet halvane_killswitch`,
// whose output and forward chains let loopback and the one address through and reject everything
// else. Loading, replacing and removing it are each one transaction, so either the whole table is
// in place or nothing changed. The table is written as nftables' JSON, the form in which the
// kernel's listing comes back: the rules are in place only while that listing shows again what
// was loaded, entry for entry. No program is started, so nothing can be taken from PATH and no
// child can hang.
#include <nftables/libnftables.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall.hpp"
#include "platform/network_admin_right.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

using nlohmann::json;

constexpr const char* kFamily = "inet";
constexpr const char* kTable = "halvane_killswitch";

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

// Rejecting (rather than dropping) answers each packet with an ICMP error, so that a connection
// fails at once instead of waiting for its time-out. Those answers to forwarded packets leave
// through the output hook: it lets that kind of error out, and only as the answer to a tracked
// connection. Forwarded packets pass to the one address, and from it only as the answers to a
// connection tracked already: a machine behind this one that takes the address for its own
// starts nothing.
json contents(const Ipv4Address& allowed) {
  const std::string address = allowed.text();
  auto admin_prohibited = [](const char* icmp) {
    return json::array({connection_state_in("related"),
                        match(header_field(icmp, "type"), "destination-unreachable"),
                        match(header_field(icmp, "code"), "admin-prohibited"), accept()});
  };
  return json::array({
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
  });
}

// Declaring the table first makes the deletion valid when there is none yet, so a loading
// replaces an earlier one's table, and a removal succeeds whether or not there was one.
json table_removal() {
  return json::array({{{"add", {{"table", table()}}}}, {{"delete", {{"table", table()}}}}});
}

json commands(json list) {
  return {{"nftables", std::move(list)}};
}

// The library puts where the failure lies before its message, as in "netlink: Error: cache
// initialization failed: Operation not permitted" or "internal:0:0-0: Error: Could not process
// rule: ...", and may repeat the input beneath; the user is helped by the message alone.
std::string library_words(const char* error_buffer) {
  std::string line = first_filled_line(error_buffer != nullptr ? error_buffer : "")
                         .value_or("libnftables failed without a word");
  const std::size_t error = line.find("Error: ");
  if (error != std::string::npos) line.erase(0, error + std::string_view("Error: ").size());
  return line;
}

// What the library answers a thread without the right, the system's message in the user's
// language as in its own.
std::string refusal_without_the_right() {
  std::array<char, 256> buffer{};
  const char* message = ::strerror_r(EPERM, buffer.data(), buffer.size());
  return library_words(
      ("netlink: Error: cache initialization failed: " + std::string(message)).c_str());
}

struct ContextFree {
  void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};
using Context = std::unique_ptr<nft_ctx, ContextFree>;

// The library promises nothing for contexts used at once from several threads: calls take turns.
std::mutex& library_turns() {
  static std::mutex mutex;
  return mutex;
}

// Runs `request` (nftables' JSON) in a context of its own: what it printed (JSON), or the
// library's words. Without the right nothing is asked: the library would refuse with these same
// words, after writing a line of its own straight to standard error.
halvane::Result<std::string, std::string> run(const json& request) {
  if (!holds_network_admin_right()) return halvane::fail(refusal_without_the_right());
  const std::lock_guard turn(library_turns());
  const Context context(nft_ctx_new(NFT_CTX_DEFAULT));
  if (!context) return halvane::fail(std::string("libnftables could not start"));
  nft_ctx_output_set_flags(context.get(), NFT_CTX_OUTPUT_JSON);
  if (nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0) {
    return halvane::fail(std::string("libnftables could not keep its output"));
  }
  if (nft_run_cmd_from_buffer(context.get(), request.dump().c_str()) != 0) {
    return halvane::fail(library_words(nft_ctx_get_error_buffer(context.get())));
  }
  const char* output = nft_ctx_get_output_buffer(context.get());
  return std::string(output != nullptr ? output : "");
}

// The entries of a listing (tables, chains, rules, and whatever else a table can hold), without
// the listing's own header and the handles the kernel numbered them with; or none when the
// listing can't be read.
std::optional<std::vector<json>> listed_entries(const std::string& listing) {
  const json parsed = json::parse(listing, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("nftables") || !parsed.at("nftables").is_array()) {
    return std::nullopt;
  }
  std::vector<json> entries;
  for (json entry : parsed.at("nftables")) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    if (entry.contains("metainfo")) continue;
    json& body = entry.begin().value();
    if (body.is_object()) body.erase("handle");
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Entries in an order that leaves out what doesn't matter: chains by name, each chain's rules in
// their order (which does matter), whatever else after them as listed.
std::vector<json> in_comparable_order(std::vector<json> entries) {
  auto rank = [](const json& entry) {
    const std::array<const char*, 3> kinds = {"table", "chain", "rule"};
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&entry](const char* k) { return entry.contains(k); });
    return kind - kinds.begin();
  };
  auto group = [](const json& entry) -> std::string {
    const json& body = entry.begin().value();
    const char* key = entry.contains("rule") ? "chain" : "name";
    return body.is_object() && body.contains(key) && body.at(key).is_string()
               ? body.at(key).get<std::string>()
               : std::string();
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const json& a, const json& b) {
    const auto rank_a = rank(a);
    const auto rank_b = rank(b);
    if (rank_a != rank_b) return rank_a < rank_b;
    return rank_a < 3 && group(a) < group(b);
  });
  return entries;
}

halvane::Result<bool, std::string> table_listed() {
  auto listed = run(commands(json::array({{{"list", {{"tables", nullptr}}}}})));
  if (!listed) return halvane::fail(std::move(listed).error());
  auto entries = listed_entries(*listed);
  if (!entries) return halvane::fail(std::string("libnftables listed the tables unreadably"));
  // Ours by its family and name, whatever else it holds (flags, a comment).
  return std::any_of(entries->begin(), entries->end(), [](const json& entry) {
    if (!entry.contains("table")) return false;
    const json& body = entry.at("table");
    return body.is_object() && body.value("family", "") == kFamily &&
           body.value("name", "") == kTable;
  });
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  json request = table_removal();
  for (const json& entry : contents(allowed)) request.push_back({{"add", entry}});
  auto loaded = run(commands(std::move(request)));
  if (!loaded) return halvane::fail(std::move(loaded).error());
  return {};
}

halvane::Result<void, std::string> lift_outgoing_confinement() {
  auto removed = run(commands(table_removal()));
  if (!removed) return halvane::fail(std::move(removed).error());
  return {};
}

halvane::Result<bool, std::string> outgoing_confinement_in_place(const Ipv4Address& allowed) {
  auto listed = run(commands(json::array({{{"list", {{"table", table()}}}}})));
  if (!listed) {
    // A table that isn't there can't be listed, and the library's words for that are the
    // system's, in the user's language: the list of tables tells it instead.
    auto there = table_listed();
    if (there && !*there) return false;
    return halvane::fail(std::move(listed).error());
  }
  // The listing of the table as loaded always reads; one that doesn't is of something else (the
  // library writes broken JSON for a table switched off with the flag "dormant").
  auto entries = listed_entries(*listed);
  if (!entries) return false;
  const json expected = contents(allowed);
  return in_comparable_order(std::move(*entries)) ==
         in_comparable_order(std::vector<json>(expected.begin(), expected.end()));
}

}  // namespace halvane::platform
