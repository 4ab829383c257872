/*
 * Serves the status stream as chunked server-sent events on a connection that closes with it.
 * After the head, empty_body and huge_line send their one shape and end. Otherwise a loop sends a
 * status event whenever one is due and a keep-alive comment whenever that is due, sleeping until
 * the sooner of the two. The fault shapes each event: garbage before it, bootstrap as text,
 * re-encoding, paced writes, or a cut after a number of events.
 */
#include "status_stream.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "answer_writer.hpp"
#include "charset.hpp"
#include "wire.hpp"

namespace halvane::box_sim {
namespace {

constexpr std::string_view keepalive_comment = ": keep-alive\n\n";

// What a "garbage" stream sends before each real event, in turn: data that is not a status
// record, lines that are not event-stream fields, bytes that are not UTF-8.
constexpr std::array<std::string_view, 6> garbage_blocks = {
    "event: status\ndata: {\"tor_bootstrap\": 5, \"wifi_connected\": tru\n\n",
    "event: status\ndata: <html>502 Bad Gateway</html>\n\n",
    "evnt: status\ndata\nevent status\n: comment\n\n",
    "event: status\ndata: \xff\xfe"
    " not UTF-8\n\n",
    "retry: soon\nid: 7\nEVENT: status\nDATA: {}\n\n",
    "event: status\n\n",
};

bool has_mode(const std::optional<Fault>& fault, FaultMode mode) {
  return fault && fault->mode == mode;
}

std::string status_event(BoxModel& box, std::uint8_t bootstrap, bool bootstrap_as_text) {
  auto record = box.status(bootstrap, Clock::now());
  // The number is replaced after the record is built, e.g. 80 becomes "80%".
  if (bootstrap_as_text) record["tor_bootstrap"] = std::to_string(bootstrap) + "%";
  // Text in the record that is not valid UTF-8 is written with U+FFFD instead of making dump
  // throw.
  return "event: status\ndata: " +
         record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// Re-encodes event-stream text for a "charset" fault; the byte order mark starts the body only.
class Encoder {
 public:
  // charset_ is set only under a charset fault; otherwise every text passes through unchanged.
  explicit Encoder(const std::optional<Fault>& fault)
      : charset_(has_mode(fault, FaultMode::charset) ? std::optional(fault->charset)
                                                     : std::nullopt) {}

  std::string operator()(std::string_view text) {
    if (!charset_) return std::string(text);
    if (*charset_ == Charset::windows_1252) return encode_windows_1252(text);
    const bool first = !started_;
    started_ = true;
    return encode_utf16le(text, first);
  }

  std::string content_type() const {
    std::string type = "text/event-stream";
    if (charset_) type += "; charset=" + std::string(charset_label(*charset_));
    return type;
  }

 private:
  std::optional<Charset> charset_;
  bool started_ = false;
};

}  // namespace

net::awaitable<void> serve_status_stream(Connection& connection, BoxModel& box,
                                         const StreamSettings& settings,
                                         const std::optional<Fault>& fault) {
  Encoder encode(fault);
  ResponseHead head;
  head.content_type = encode.content_type();
  head.keep_alive = false;  // the connection ends with the stream
  head.extra_headers = "Cache-Control: no-cache\r\n";
  const std::string head_bytes = format_head(head);
  if (!co_await connection.write(head_bytes)) co_return;

  // Only the head and the terminating chunk go out: a well-formed stream with no events.
  if (has_mode(fault, FaultMode::empty_body)) {
    co_await connection.write(last_chunk);
    co_return;
  }
  if (has_mode(fault, FaultMode::huge_line)) {
    // One field that never ends: a reader without a bound on its line holds all of it.
    const std::string field = format_chunk("data: ");
    if (!co_await connection.write(field)) co_return;
    if (!co_await write_filler(connection, fault->size, true)) co_return;
    co_await connection.write(last_chunk);
    co_return;
  }
  const bool cut_after_events = has_mode(fault, FaultMode::close);
  // With after_events 0 the stream ends right after the head, with no event and no last chunk.
  if (cut_after_events && fault->after_events == 0) co_return;

  const Pacing pacing = pacing_for(fault);
  unsigned bootstrap = 0;
  unsigned events_sent = 0;
  std::size_t garbage_turn = 0;
  // The first event is due at once, and the first keep-alive one keepalive_interval later; with
  // the defaults it comes after about 15 events.
  auto next_event = Clock::now();
  auto next_keepalive = next_event + settings.keepalive_interval;
  for (;;) {
    const auto now = Clock::now();
    if (now >= next_event) {
      std::string text;
      if (has_mode(fault, FaultMode::garbage)) {
        // garbage_turn cycles through the six blocks, one before each real event, so the seventh
        // event gets the first block again.
        text = garbage_blocks[garbage_turn++ % garbage_blocks.size()];
      }
      text += status_event(box, static_cast<std::uint8_t>(bootstrap),
                           has_mode(fault, FaultMode::bootstrap_string));
      box.note_bootstrap_sent(static_cast<std::uint8_t>(bootstrap));
      const std::string encoded = encode(text);
      if (!co_await write_paced(connection, encoded, pacing, true)) co_return;
      // bootstrap climbs only after an event is written: with step 20 the events show 0, 20, 40,
      // 60, 80, 100, 100 and so on.
      bootstrap = std::min(100U, bootstrap + settings.bootstrap_step);
      // Cut without the last chunk: to the client the stream breaks off.
      if (cut_after_events && ++events_sent >= fault->after_events) co_return;
      // Timing from `now`, taken before the write, keeps a slow paced write from pushing later
      // events back by its own length. A write longer than the interval leaves the next event due
      // at once.
      next_event = now + settings.status_interval;
    }
    if (now >= next_keepalive) {
      // The keep-alive also goes through the encoder, so under a charset fault it arrives in the
      // declared encoding.
      const std::string comment = format_chunk(encode(keepalive_comment));
      if (!co_await connection.write(comment)) co_return;
      next_keepalive = now + settings.keepalive_interval;
    }
    const auto wake = std::min(next_event, next_keepalive);
    // ceil rounds the wait up to whole milliseconds, so the loop wakes at or after the due time
    // rather than just before it. A due time already past gives a pause of 0.
    const auto pause = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    if (!co_await connection.sleep(std::max(pause, std::chrono::milliseconds(0)))) co_return;
  }
}

}  // namespace halvane::box_sim
