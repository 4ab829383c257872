// The box's event stream reader: the same events come out whether the stream is fed whole, in
// chunks cut where the fuzzer chooses, or byte by byte, and with a small size limit as with
// the normal one; they are valid UTF-8, and they are the events that a plain line-by-line
// reading of the decoded stream finds, with the same limits. The reader never holds more than
// its limit allows.
//
// Input: one byte n, then n % 8 cut positions of two bytes each (little-endian, taken modulo
// the stream's length plus one), then the stream.
#include "detector/stream_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "logging/logging.hpp"
#include "text/utf8_lossy.hpp"

namespace {

using halvane_app::detector::StreamReader;
using halvane_app::detector::trim_unicode_whitespace;

constexpr std::size_t kSmallLimit = 64;

using Events = std::vector<std::string>;

std::string describe(const Events& events) {
  std::string out = std::to_string(events.size()) + " events:";
  for (const auto& event : events) out += " [" + event + "]";
  return out;
}

class Feeder {
 public:
  explicit Feeder(std::size_t limit) : reader_(limit), limit_(limit) {}

  void feed(std::string_view chunk) {
    for (const auto data : reader_.feed(chunk)) events_.emplace_back(data);
    // An unfinished line and the data of one event, each within the limit, plus the replacement
    // character that may close an unfinished line's last character.
    FUZZ_CHECK(reader_.buffered_bytes() <= 2 * limit_ + 3,
               std::to_string(reader_.buffered_bytes()));
  }

  const Events& events() const { return events_; }

 private:
  StreamReader reader_;
  std::size_t limit_;
  Events events_;
};

Events whole(std::string_view stream, std::size_t limit) {
  Feeder feeder(limit);
  feeder.feed(stream);
  return feeder.events();
}

Events cut(std::string_view stream, std::vector<std::size_t> cuts, std::size_t limit) {
  std::sort(cuts.begin(), cuts.end());
  Feeder feeder(limit);
  std::size_t from = 0;
  for (const auto at : cuts) {
    feeder.feed(stream.substr(from, at - from));  // an empty chunk now and then, too
    from = at;
  }
  feeder.feed(stream.substr(from));
  return feeder.events();
}

Events byte_by_byte(std::string_view stream, std::size_t limit) {
  Feeder feeder(limit);
  for (std::size_t i = 0; i < stream.size(); ++i) feeder.feed(stream.substr(i, 1));
  return feeder.events();
}

// The rules read plainly: decode the whole stream, take its lines. A line longer than `limit`
// (line feed not counted) is dropped, and so is data that would grow beyond it; either way the
// pending event then never comes out.
Events plain_reading(std::string_view stream, std::size_t limit) {
  const std::string text = halvane::text::decode_utf8_lossy(stream);
  Events events;
  bool named_status = false;
  std::string data;
  bool dropped = false;
  std::size_t from = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    std::string_view line(text.data() + from, end - from);
    from = end + 1;
    if (line.size() > limit) {
      dropped = true;
      data.clear();
      continue;
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (named_status && !dropped) events.push_back(data);
      named_status = false;
      data.clear();
      dropped = false;
    } else if (line.starts_with("event:")) {
      named_status = trim_unicode_whitespace(line.substr(6)) == "status";
    } else if (line.starts_with("data:") && !dropped) {
      // Joined by a line feed to data already there; empty values before any data add none.
      const std::string_view value = trim_unicode_whitespace(line.substr(5));
      const std::size_t separator = data.empty() ? 0 : 1;
      if (data.size() + separator + value.size() > limit) {
        dropped = true;
        data.clear();
        continue;
      }
      if (separator != 0) data += '\n';
      data.append(value);
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvane_app::logging::init_logging("off", "never");  // the reader warns of every drop
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut_count = data[0] % 8;
  if (size < 1 + 2 * cut_count) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + 2 * cut_count,
                                size - 1 - 2 * cut_count);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cut_count; ++i) {
    const std::size_t position = data[1 + 2 * i] | (std::size_t{data[2 + 2 * i]} << 8);
    cuts.push_back(position % (stream.size() + 1));
  }

  for (const std::size_t limit : {halvane_app::detector::kMaxEventBytes, kSmallLimit}) {
    const Events at_once = whole(stream, limit);
    for (const auto& event : at_once) FUZZ_CHECK(halvane::fuzz::is_valid_utf8(event), event);
    const Events in_chunks = cut(stream, cuts, limit);
    FUZZ_CHECK(in_chunks == at_once,
               "whole: " + describe(at_once) + "\ncut: " + describe(in_chunks));
    const Events bytes = byte_by_byte(stream, limit);
    FUZZ_CHECK(bytes == at_once, "whole: " + describe(at_once) + "\nbytes: " + describe(bytes));
  }
  for (const std::size_t limit : {halvane_app::detector::kMaxEventBytes, kSmallLimit}) {
    const Events at_once = whole(stream, limit);
    const Events expected = plain_reading(stream, limit);
    FUZZ_CHECK(at_once == expected, "limit " + std::to_string(limit) + "\nreader: " +
                                        describe(at_once) + "\nplain: " + describe(expected));
  }
  return 0;
}
