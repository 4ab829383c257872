/*
 * Turns control-port JSON into Fault values and keeps the table of faults in force. parse_fault
 * first rejects any key outside known_keys, then reads the mode and each optional member with its
 * own range over the defaults of Fault; parse_fault_list accepts one object or an array and fails
 * whole on the first bad element. FaultTable::take prefers a fault for the exact path over a "*"
 * fault, counts down a limited fault and drops it at zero, while a fault without count stays.
 * fault_to_json writes back only the members that the fault's mode uses.
 */
#include "fault.hpp"

#include <array>
#include <utility>

namespace halvane::box_sim {
namespace {

using nlohmann::json;

// The array's order is the order of the names listed in the unknown-mode error.
constexpr std::array<std::pair<FaultMode, std::string_view>, 11> mode_names = {{
    {FaultMode::refuse, "refuse"},
    {FaultMode::unavailable, "unavailable"},
    {FaultMode::close, "close"},
    {FaultMode::garbage, "garbage"},
    {FaultMode::split_utf8, "split_utf8"},
    {FaultMode::drip, "drip"},
    {FaultMode::huge_line, "huge_line"},
    {FaultMode::delay, "delay"},
    {FaultMode::empty_body, "empty_body"},
    {FaultMode::charset, "charset"},
    {FaultMode::bootstrap_string, "bootstrap_string"},
}};

// Checked before any value is read, so a misspelt key fails even when every other member is valid.
constexpr std::array<std::string_view, 9> known_keys = {
    "mode", "path", "delay_ms", "status", "events", "interval_ms", "size", "charset", "count"};

// An unsigned integer member within [low, high], or the error that names the key.
Result<std::uint64_t> read_unsigned(const json& value, std::string_view key, std::uint64_t low,
                                    std::uint64_t high) {
  const json& member = value.at(std::string(key));
  // Accepts an integer stored as signed only when it is not negative: -5 and 3.5 both fail here.
  if (!member.is_number_unsigned() &&
      !(member.is_number_integer() && member.get<std::int64_t>() >= 0)) {
    return fail("fault: `" + std::string(key) + "` must be a non-negative integer");
  }
  const auto number = member.get<std::uint64_t>();
  // For example status 600 gives "`status` must be between 100 and 599".
  if (number < low || number > high) {
    return fail("fault: `" + std::string(key) + "` must be between " + std::to_string(low) +
                " and " + std::to_string(high));
  }
  return number;
}

Result<FaultMode> read_mode(const json& member) {
  if (!member.is_string()) return fail("fault: `mode` must be a string");
  const auto& text = member.get_ref<const std::string&>();
  for (const auto& [mode, name] : mode_names) {
    if (name == text) return mode;
  }
  std::string names;
  for (const auto& entry : mode_names) {
    // Builds "refuse, unavailable, close, ..." with no separator before the first name.
    names += names.empty() ? "" : ", ";
    names += entry.second;
  }
  return fail("fault: unknown mode \"" + text + "\" (one of " + names + ")");
}

// The pause between writes that suits a mode when the fault names none: slow enough that the
// pieces reach the client as separate reads.
std::chrono::milliseconds default_interval(FaultMode mode) {
  // drip pauses 100 ms between writes, every other mode 50 ms.
  return mode == FaultMode::drip ? std::chrono::milliseconds(100) : std::chrono::milliseconds(50);
}

}  // namespace

std::string_view fault_mode_name(FaultMode mode) {
  for (const auto& [known, name] : mode_names) {
    if (known == mode) return name;
  }
  // Reached only for a value that has no entry in mode_names.
  return "?";
}

Result<Fault> parse_fault(const json& value) {
  if (!value.is_object()) return fail("fault: expected a JSON object");
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    // A key is known if it equals any name in the list; one unknown key fails the whole fault.
    for (auto name : known_keys) known = known || name == key;
    if (!known) return fail("fault: unknown key `" + key + "`");
  }
  if (!value.contains("mode")) return fail("fault: missing key `mode`");
  auto mode = read_mode(value.at("mode"));
  if (!mode) return fail(std::move(mode).error());

  Fault fault;
  fault.mode = *mode;
  // The mode's default interval is set before interval_ms is read, so an explicit interval
  // overrides it.
  fault.interval = default_interval(fault.mode);
  if (value.contains("path")) {
    const json& path = value.at("path");
    if (!path.is_string()) return fail("fault: `path` must be a string");
    fault.path = path.get<std::string>();
    // A path is either the every_path marker or begins with "/"; "" and "state" are rejected.
    if (fault.path != every_path && (fault.path.empty() || fault.path.front() != '/')) {
      return fail("fault: `path` must start with \"/\" or be \"*\"");
    }
  }
  if (value.contains("delay_ms")) {
    // At most 600000 ms, ten minutes.
    auto delay = read_unsigned(value, "delay_ms", 0, 600'000);
    if (!delay) return fail(std::move(delay).error());
    fault.delay = std::chrono::milliseconds(*delay);
  }
  if (value.contains("status")) {
    auto status = read_unsigned(value, "status", 100, 599);
    if (!status) return fail(std::move(status).error());
    fault.status = static_cast<unsigned>(*status);
  }
  if (value.contains("events")) {
    auto events = read_unsigned(value, "events", 0, 1'000'000);
    if (!events) return fail(std::move(events).error());
    fault.after_events = static_cast<unsigned>(*events);
  }
  if (value.contains("interval_ms")) {
    auto interval = read_unsigned(value, "interval_ms", 1, 60'000);
    if (!interval) return fail(std::move(interval).error());
    fault.interval = std::chrono::milliseconds(*interval);
  }
  if (value.contains("size")) {
    // Streamed from a small buffer, so the bound only keeps a typing slip from running for hours.
    auto size = read_unsigned(value, "size", 1, std::uint64_t{1} << 36);
    if (!size) return fail(std::move(size).error());
    fault.size = *size;
  }
  if (value.contains("charset")) {
    const json& charset = value.at("charset");
    // A json value compares unequal to these strings when it is not a string, so a number falls to
    // the error.
    if (charset == "windows-1252") {
      fault.charset = Charset::windows_1252;
    } else if (charset == "utf-16le") {
      fault.charset = Charset::utf16le;
    } else {
      return fail("fault: `charset` must be \"windows-1252\" or \"utf-16le\"");
    }
  }
  if (value.contains("count")) {
    // count starts at 1; leaving it out makes the fault stay in force until replaced.
    auto count = read_unsigned(value, "count", 1, 1'000'000'000);
    if (!count) return fail(std::move(count).error());
    fault.count = static_cast<unsigned>(*count);
  }
  return fault;
}

Result<std::vector<Fault>> parse_fault_list(const json& value) {
  std::vector<Fault> faults;
  // A single object becomes a list of one; an empty array yields an empty list, which clears the
  // table.
  if (!value.is_array()) {
    auto fault = parse_fault(value);
    if (!fault) return fail(std::move(fault).error());
    faults.push_back(std::move(*fault));
    return faults;
  }
  for (const json& element : value) {
    auto fault = parse_fault(element);
    if (!fault) return fail(std::move(fault).error());
    faults.push_back(std::move(*fault));
  }
  return faults;
}

json fault_to_json(const Fault& fault) {
  json out = {{"mode", fault_mode_name(fault.mode)},
              {"path", fault.path},
              {"delay_ms", fault.delay.count()},
              {"count", fault.count ? json(*fault.count) : json(nullptr)}};
  // Only the member that the mode uses is added; the others keep their values in Fault but are not
  // shown.
  switch (fault.mode) {
    case FaultMode::unavailable:
      out["status"] = fault.status;
      break;
    case FaultMode::close:
      out["events"] = fault.after_events;
      break;
    case FaultMode::drip:
    case FaultMode::split_utf8:
      out["interval_ms"] = fault.interval.count();
      break;
    case FaultMode::huge_line:
      out["size"] = fault.size;
      break;
    case FaultMode::charset:
      out["charset"] = charset_label(fault.charset);
      break;
    default:
      break;
  }
  return out;
}

std::optional<Fault> FaultTable::take(std::string_view path) {
  // The whole table is searched for the exact path first, so a fault for "/x" wins over an earlier
  // "*" fault.
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    if (faults_[i].path == path) return take_at(i);
  }
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    if (faults_[i].path == every_path) return take_at(i);
  }
  return std::nullopt;
}

bool FaultTable::take_connection_refusal() {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    // Only "*" faults of mode refuse apply to a connection; a refuse fault for one path is not
    // taken here.
    if (faults_[i].path == every_path && faults_[i].mode == FaultMode::refuse) {
      take_at(i);
      return true;
    }
  }
  return false;
}

std::optional<Fault> FaultTable::take_at(std::size_t index) {
  // The copy is made before the count drops, so a fault with count 1 is returned showing 1 while
  // its entry is decremented to 0 and erased.
  Fault fault = faults_[index];
  if (faults_[index].count && --*faults_[index].count == 0) {
    faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return fault;
}

json FaultTable::to_json() const {
  json out = json::array();
  for (const auto& fault : faults_) out.push_back(fault_to_json(fault));
  return out;
}

}  // namespace halvane::box_sim
