// The strict JSON reader: its three ways of reading one value (whole, shallow, skipped) agree
// on success and on the error with its position, a value read writes out and reads back the
// same, and it accepts exactly what nlohmann's own strict parser accepts (short of the nesting
// limit, a leading byte-order mark, which nlohmann skips, and a NUL byte, where nlohmann's
// reading of a byte range stops as if the text ended there).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/reader.hpp"

namespace {

using halvane::json::Error;
using halvane::json::Reader;
using halvane::json::Result;
using halvane::json::Shallow;
using nlohmann::json;

std::string error_text(const Result<json>& result) {
  return result ? std::string("(read)") : result.error().text();
}

template <class T>
bool same_outcome(const Result<json>& whole, const Result<T>& other) {
  if (whole.has_value() != other.has_value()) return false;
  if (whole) return true;
  return whole.error().message() == other.error().message() &&
         whole.error().position() == other.error().position();
}

// The position names a byte that exists: its line is one of the text's, its column at most one
// past that line's end.
bool position_in_text(std::string_view text, const Error& error) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size() && line < error.line(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  if (line != error.line()) return false;
  const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
  return error.column() <= line_end - line_start + 1;
}

Shallow::Kind kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return Shallow::Kind::null;
    case json::value_t::boolean:
      return Shallow::Kind::boolean;
    case json::value_t::string:
      return Shallow::Kind::string;
    case json::value_t::array:
      return Shallow::Kind::array;
    case json::value_t::object:
      return Shallow::Kind::object;
    default:
      return Shallow::Kind::number;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Result<json> whole = halvane::json::parse(text);

  Reader skipping(text);
  Result<void> skipped = skipping.skip_value();
  if (skipped) skipped = skipping.finish();
  FUZZ_CHECK(same_outcome(whole, skipped),
             error_text(whole) + " / skipped: " + (skipped ? "(read)" : skipped.error().text()));

  Reader shallow_reader(text);
  Result<Shallow> shallow = shallow_reader.read_shallow();
  if (shallow) {
    if (auto finished = shallow_reader.finish(); !finished)
      shallow = halvane::fail(finished.error());
  }
  FUZZ_CHECK(same_outcome(whole, shallow),
             error_text(whole) + " / shallow: " + (shallow ? "(read)" : shallow.error().text()));

  const bool deep = !whole && whole.error().message() == "recursion limit exceeded";
  const bool comparable =
      !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  const json theirs = json::parse(text.begin(), text.end(), nullptr, false);
  if (!deep && comparable) {
    FUZZ_CHECK(whole.has_value() == !theirs.is_discarded(), error_text(whole));
  }

  if (!whole) {
    FUZZ_CHECK(position_in_text(text, whole.error()), whole.error().text());
    return 0;
  }
  FUZZ_CHECK(shallow->kind == kind_of(*whole), whole->dump());
  if (comparable) FUZZ_CHECK(theirs == *whole, whole->dump() + " / nlohmann: " + theirs.dump());

  // Strings were checked as UTF-8, so writing never throws; what is written reads back equal.
  std::string written;
  try {
    written = whole->dump();
  } catch (const json::exception& failure) {
    FUZZ_CHECK(false, failure.what());
  }
  const Result<json> again = halvane::json::parse(written);
  FUZZ_CHECK(again.has_value(), written + " : " + error_text(again));
  FUZZ_CHECK(*again == *whole, written + " / " + again->dump());
  return 0;
}
