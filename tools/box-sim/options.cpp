/*
 * Turns the command line into SimOptions. Each flag that takes a value is looked up in a table of
 * setters, and each setter checks the value and writes one field; the two bare flags are handled
 * inline. Numbers go through one range-checked parser, durations are capped at one day, and
 * endpoints must be numeric addresses. A value may follow as the next argument or after "=". A
 * repeated flag overwrites the earlier one, except --fault, whose faults accumulate in order.
 */
#include "options.hpp"

#include <charconv>
#include <functional>
#include <map>

namespace halvane::box_sim {
namespace {

// Accepts only a text made entirely of decimal digits whose value lies in [low, high]. from_chars
// stops at the first non-digit, so "12ms" leaves `end` short of the text and fails. A leading sign
// or space fails, and a value too big for 64 bits sets an error code.
Result<std::uint64_t> parse_number(std::string_view flag, std::string_view text, std::uint64_t low,
                                   std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return fail(std::string(flag) + ": expected a whole number from " + std::to_string(low) +
                " to " + std::to_string(high) + ", got \"" + std::string(text) + "\"");
  }
  return value;
}

Result<std::chrono::milliseconds> parse_millis(std::string_view flag, std::string_view text,
                                               std::uint64_t low) {
  // Every duration is capped at 86,400,000 ms. With `low` 1 the interval flags refuse 0, while
  // delay flags such as --wifi-delay-ms accept it.
  auto value = parse_number(flag, text, low, 86'400'000);
  // The message is moved out of the failed Result so it can be rewrapped as the failure of another
  // value type.
  if (!value) return fail(std::move(value).error());
  return std::chrono::milliseconds(*value);
}

using Setter = std::function<Result<void>(SimOptions&, std::string_view)>;

// Flags that take a value, by name.
const std::map<std::string_view, Setter>& valued_flags() {
  // Built once, on the first call. The string_view keys point at string literals, so they stay
  // valid for the program's life, and find compares the flag's view against them directly.
  static const std::map<std::string_view, Setter> flags = {
      {"--listen",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto endpoint = parse_endpoint(v);
         if (!endpoint) return fail("--listen: " + endpoint.error());
         o.listen = *endpoint;
         return {};
       }},
      {"--control",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         // --control only fills the optional; when the flag is absent, run_simulator starts no
         // control server.
         auto endpoint = parse_endpoint(v);
         if (!endpoint) return fail("--control: " + endpoint.error());
         o.control = *endpoint;
         return {};
       }},
      {"--status-interval-ms",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto value = parse_millis("--status-interval-ms", v, 1);
         if (!value) return fail(std::move(value).error());
         o.stream.status_interval = *value;
         return {};
       }},
      {"--keepalive-ms",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto value = parse_millis("--keepalive-ms", v, 1);
         if (!value) return fail(std::move(value).error());
         o.stream.keepalive_interval = *value;
         return {};
       }},
      {"--bootstrap-step",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         // With 0, every event shows tor_bootstrap 0. With 100, the second event already shows
         // 100. The cast below can't truncate because the value is at most 100.
         auto value = parse_number("--bootstrap-step", v, 0, 100);
         if (!value) return fail(std::move(value).error());
         o.stream.bootstrap_step = static_cast<unsigned>(*value);
         return {};
       }},
      {"--wifi-delay-ms",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto value = parse_millis("--wifi-delay-ms", v, 0);
         if (!value) return fail(std::move(value).error());
         o.box.wifi_delay = *value;
         return {};
       }},
      {"--reboot-ms",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto value = parse_millis("--reboot-ms", v, 0);
         if (!value) return fail(std::move(value).error());
         o.reboot_duration = *value;
         return {};
       }},
      {"--update-ms",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         auto value = parse_millis("--update-ms", v, 0);
         if (!value) return fail(std::move(value).error());
         o.box.update_duration = *value;
         return {};
       }},
      {"--offer-update",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         // An empty version is refused, while the changelog below may be empty.
         if (v.empty()) return fail("--offer-update: the version must not be empty");
         o.box.offered_update = std::string(v);
         return {};
       }},
      {"--update-changelog",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         o.box.update_changelog = std::string(v);
         return {};
       }},
      {"--request-log",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         if (v.empty()) return fail("--request-log: the file name must not be empty");
         o.request_log = std::string(v);
         return {};
       }},
      {"--fault",
       [](SimOptions& o, std::string_view v) -> Result<void> {
         // Parses without exceptions: bad JSON comes back as a discarded value rather than a
         // throw. A single object or an array is accepted, and each --fault appends its faults
         // after those from earlier flags.
         const auto json = nlohmann::json::parse(v, nullptr, false);
         if (json.is_discarded()) return fail("--fault: not JSON: " + std::string(v));
         auto faults = parse_fault_list(json);
         if (!faults) return fail("--fault: " + faults.error());
         for (auto& fault : *faults) o.faults.push_back(std::move(fault));
         return {};
       }},
  };
  return flags;
}

}  // namespace

// Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:4430" gives host "[::1]",
// then "::1", and port "4430". Brackets are stripped only as a matching pair, and make_address
// takes only numeric forms, so a host name fails here.
Result<boost::asio::ip::tcp::endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return fail("expected ADDR:PORT, got \"" + std::string(text) + "\"");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(host), error);
  if (error) return fail("not a numeric address: \"" + std::string(host) + "\"");
  // Port 0 passes the range check; binding it picks a free port, and run_simulator prints the port
  // actually bound.
  auto port = parse_number("port", text.substr(colon + 1), 0, 65535);
  if (!port) return fail(std::move(port).error());
  return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(*port));
}

std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address().to_string();
  const auto host = endpoint.address().is_v6() ? "[" + address + "]" : address;
  return host + ":" + std::to_string(endpoint.port());
}

// Walks the arguments once, left to right. --help and --setup-done are matched whole, before any
// "=" split, so "--help=x" or "--setup-done=1" ends up as an unknown argument.
Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view flag = arguments[i];
    if (flag == "--help" || flag == "-h") {
      line.show_help = true;
      continue;
    }
    if (flag == "--setup-done") {
      line.options.box.setup_done = true;
      continue;
    }
    std::string_view value;
    bool has_value = false;
    // Only arguments that start with "--" are split, and only at their first "=", so a value may
    // itself contain "=". "-h=1" is looked up whole and is therefore unknown.
    if (const auto equals = flag.find('=');
        flag.starts_with("--") && equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
      has_value = true;
    }
    const auto setter = valued_flags().find(flag);
    if (setter == valued_flags().end()) {
      return fail("unknown argument \"" + std::string(arguments[i]) + "\" (see --help)");
    }
    if (!has_value) {
      // A valued flag at the end of the line fails. Otherwise the next argument is taken as the
      // value even when it starts with "--": "--listen --help" gives --listen the value "--help",
      // which parse_endpoint rejects.
      if (i + 1 >= arguments.size()) return fail(std::string(flag) + ": a value is missing");
      value = arguments[++i];
    }
    // The first failing setter ends the parse, and the options set so far are dropped with `line`.
    if (auto set = setter->second(line.options, value); !set) return fail(set.error());
  }
  return line;
}

// One raw string literal, printed as written. Nothing ties the defaults it states, such as 4430,
// 1000 or 15000, to the initialisers in SimOptions, StreamSettings and Fault, so changing one
// means changing the other.
std::string help_text() {
  return R"(halvane-box-sim: a simulated Halvane box, for tests and demonstrations.

It answers the box's HTTP interface (plain HTTP/1.1 with keep-alive) and pushes the box's
state as server-sent events, over a small state machine. It is not part of Halvane Desktop.

Usage: halvane-box-sim [options]

Addresses (numeric IPv4, or IPv6 in brackets; port 0 picks a free port):
  --listen ADDR:PORT        the box's interface (default 127.0.0.1:4430). Once bound it
                            prints "listening ADDR:PORT" on standard output.
  --control ADDR:PORT       the control port (off unless given). Prints "control ADDR:PORT".

The simulated box:
  --setup-done              start set up: Wi-Fi joined (Livebox-4A2C), tier 1, no bridges
  --status-interval-ms N    one status event per N ms on each stream (default 1000)
  --keepalive-ms N          a ": keep-alive" comment every N ms on each stream (default 15000)
  --bootstrap-step N        tor_bootstrap starts at 0 on each new stream and climbs by N
                            after each event, up to 100 (default 20)
  --wifi-delay-ms N         POST /api/wifi joins the network after N ms (default 3000)
  --reboot-ms N             POST /api/reboot: streams end, connections are refused for N ms,
                            then the box is back (default 5000)
  --offer-update VERSION    offer an update of the box software (/api/update/check,
                            pi_update_available in the status)
  --update-changelog TEXT   the changelog of that update
  --update-ms N             POST /api/update/apply installs it in N ms (default 5000)

Test support:
  --request-log FILE        one JSON line per request received, flushed at once:
                            {"time","method","path","headers":{...},"body","fault"}
                            (bodies as sent, passwords included)
  --fault JSON              a fault in force from the start (repeatable; also a JSON array)
  --help                    this text

Requests answered (JSON answers, Content-Type application/json):
  GET  /api/status/stream   text/event-stream, chunked: "event: status" / "data: <record>" /
                            blank line; the record's 13 members in their fixed order
  GET  /api/wifi/scan       {"networks":[{"ssid","signal","security"},...]}
  GET  /api/logs            the box's log, an array of strings
  GET  /api/config          the box's settings
  GET  /api/update/check    {"available","version","changelog","current_version"}
  GET  /api/update/status   {"state":"idle"|"installing"|"installed","progress","version"}
  POST /api/wifi            {"password","ssid"}: wifi_connected false, then true after the delay
  POST /api/bridges         {"bridges","skip"}: bridges_count = non-blank lines (0 with skip)
  POST /api/setup           {"account": string or null, "tier": 0..255}: setup_done true
  POST /api/pause, /api/resume, /api/tor/new-identity, /api/reboot,
       /api/factory-reset (not set up again), /api/update/apply (409 when nothing is offered)
  POST bodies must be JSON objects sent as application/json (else 415 or 400). Unknown
  paths get 404, a known path with another method 405, both with a JSON error body.

Faults: a JSON object {"mode": M, "path": "/api/..." or "*" (default), "delay_ms": N,
"count": N (requests it applies to; default: all), ...} with M one of:
  refuse            close the connection unanswered ("*": at once, before reading, so
                    such connections leave no line in the request log)
  unavailable       answer {"status": N} (default 503) and do nothing
  close             the stream breaks off after {"events": N} (default 3) events; other
                    answers break off halfway through their body
  garbage           bodies that are not JSON; on the stream, malformed lines, non-JSON data
                    and bytes that are not UTF-8 before each real event
  split_utf8        multi-byte characters (e.g. in the SSID) written in pieces between
                    their bytes (on the stream one chunk each), {"interval_ms": N} apart
                    (default 50)
  drip              the body one byte per {"interval_ms": N} (default 100)
  huge_line         a body of {"size": N} bytes (default 8 MiB) without a line end; on the
                    stream one "data: xxx..." line, then the stream's end. Streamed from
                    a small buffer, never held in memory.
  delay             only the delay: {"delay_ms": N} before the answer starts
  empty_body        200 with an empty body (the stream: headers, then its end)
  charset           the body in {"charset": "windows-1252" or "utf-16le"} (with a byte
                    order mark), declared in Content-Type
  bootstrap_string  status events carry tor_bootstrap as a text such as "85%"
A fault for one path wins over one for "*". "delay_ms" applies in every mode.

Control port:
  GET  /state               the box's state, the faults in force, open streams, rebooting
  POST /fault               a fault or an array of faults; replaces those in force ([] clears)
  POST /reset               the box back to its start state, and no faults

SIGINT or SIGTERM: closes everything and exits with 0.
)";
}

}  // namespace halvane::box_sim
