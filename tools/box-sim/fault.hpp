// Fault modes: the ways in which the simulated box misbehaves on purpose, chosen on the command
// line or through the control port, each for one path or for every path.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "charset.hpp"

namespace halvane::box_sim {

enum class FaultMode {
  refuse,            // close the connection without an answer
  unavailable,       // answer with an error status (503 unless told otherwise)
  close,             // close in mid-answer: after `after_events` events, or halfway through a body
  garbage,           // non-JSON bodies; malformed event-stream lines between the real events
  split_utf8,        // write multi-byte characters in pieces, pausing between their bytes
  drip,              // write the body one byte per `interval`
  huge_line,         // a body of `size` bytes without a line end
  delay,             // only the common `delay` before the answer
  empty_body,        // a 200 answer with an empty body
  charset,           // the body re-encoded, with the matching charset in Content-Type
  bootstrap_string,  // status events carry tor_bootstrap as a text such as "85%"
};

inline constexpr std::string_view every_path = "*";

struct Fault {
  FaultMode mode = FaultMode::delay;
  std::string path{every_path};                 // one request path, or "*" for all of them
  std::chrono::milliseconds delay{0};           // waited before the answer starts, in every mode
  unsigned status = 503;                        // unavailable
  unsigned after_events = 3;                    // close (event stream)
  std::chrono::milliseconds interval{0};        // drip and split_utf8: pause between writes
  std::uint64_t size = std::uint64_t{8} << 20;  // huge_line
  Charset charset = Charset::windows_1252;
  std::optional<unsigned> count;  // requests it still applies to; none: no end
};

std::string_view fault_mode_name(FaultMode mode);

// Reads one fault from its JSON form, e.g. {"mode":"unavailable","path":"/api/config"}.
// Unknown keys and out-of-range values are errors.
Result<Fault> parse_fault(const nlohmann::json& value);
// Reads one fault object or an array of them.
Result<std::vector<Fault>> parse_fault_list(const nlohmann::json& value);
nlohmann::json fault_to_json(const Fault& fault);

// The faults in force. Not thread-safe: the simulator runs on one thread.
class FaultTable {
 public:
  explicit FaultTable(std::vector<Fault> faults = {}) : faults_(std::move(faults)) {}

  void replace(std::vector<Fault> faults) { faults_ = std::move(faults); }

  // The fault that applies to one request for `path`: a fault for exactly that path wins over
  // one for every path. Its count goes down by one; a spent fault leaves the table.
  std::optional<Fault> take(std::string_view path);

  // Whether a new connection is to be closed before anything is read: a "refuse" fault for
  // every path. Takes one from its count like `take`.
  bool take_connection_refusal();

  nlohmann::json to_json() const;

 private:
  std::optional<Fault> take_at(std::size_t index);

  std::vector<Fault> faults_;
};

}  // namespace halvane::box_sim
