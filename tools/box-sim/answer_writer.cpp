/*
 * Turns one API reply into bytes on a connection, bent by at most one fault mode. write_answer
 * serializes the JSON body and swaps or re-encodes it for the garbage, empty_body and charset
 * modes. It takes Content-Length from the final bytes, then writes head and body at once, stops
 * halfway, streams filler, or hands the body to write_paced. pacing_for picks the pacing, and
 * cut_into_pieces splits the bytes that write_paced sends with pauses between them.
 */
#include "answer_writer.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <ostream>  // boost/core string_view needs it and does not include it

#include "charset.hpp"
#include "wire.hpp"

namespace halvane::box_sim {
namespace {

constexpr std::string_view garbage_body = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";

// A fault holds a single mode, so at most one has_mode test in write_answer holds for it; an empty
// optional matches none.
bool has_mode(const std::optional<Fault>& fault, FaultMode mode) {
  return fault && fault->mode == mode;
}

}  // namespace

Pacing pacing_for(const std::optional<Fault>& fault) {
  if (has_mode(fault, FaultMode::drip)) return {Pacing::Kind::drip, fault->interval};
  if (has_mode(fault, FaultMode::split_utf8)) return {Pacing::Kind::split_utf8, fault->interval};
  return {};
}

std::vector<std::string_view> cut_into_pieces(std::string_view bytes, const Pacing& pacing) {
  std::vector<std::string_view> pieces;
  switch (pacing.kind) {
    case Pacing::Kind::whole:
      pieces.push_back(bytes);
      break;
    case Pacing::Kind::drip:
      // One view per byte: "abc" becomes "a", "b", "c", which write_paced sends with two pauses.
      for (std::size_t i = 0; i < bytes.size(); ++i) pieces.push_back(bytes.substr(i, 1));
      break;
    case Pacing::Kind::split_utf8: {
      std::size_t start = 0;
      // Each returned offset ends one piece and starts the next; the tail after the last offset is
      // pushed below.
      for (const std::size_t cut : offsets_inside_characters(bytes)) {
        pieces.push_back(bytes.substr(start, cut - start));
        start = cut;
      }
      pieces.push_back(bytes.substr(start));
      break;
    }
  }
  return pieces;
}

net::awaitable<bool> write_paced(Connection& connection, std::string_view bytes,
                                 const Pacing& pacing, bool chunked) {
  bool first = true;
  for (const auto piece : cut_into_pieces(bytes, pacing)) {
    // Empty pieces, such as one before a cut at offset 0, are skipped and cause no pause and no
    // write.
    if (piece.empty()) continue;
    // No pause comes before the first piece; a failed sleep ends the write with false.
    if (!first && !co_await connection.sleep(pacing.interval)) co_return false;
    first = false;
    const std::string bytes_out = chunked ? format_chunk(piece) : std::string(piece);
    if (!co_await connection.write(bytes_out)) co_return false;
  }
  co_return true;
}

net::awaitable<bool> write_filler(Connection& connection, std::uint64_t size, bool chunked) {
  // One shared 64 KiB block of 'x'; a 150000-byte request goes out as 65536, 65536 and 18928
  // bytes.
  static const std::string block(std::size_t{64} * 1024, 'x');
  while (size > 0) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
    const std::string_view piece(block.data(), length);
    const std::string bytes_out = chunked ? format_chunk(piece) : std::string(piece);
    if (!co_await connection.write(bytes_out)) co_return false;
    size -= length;
  }
  co_return true;
}

ApiReply unavailable_reply(const Fault& fault) {
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(fault.status));
  // The error text is Beast's reason phrase for the fault's status, e.g. "Service Unavailable" for
  // 503, and only a 503 adds Retry-After.
  return ApiReply{fault.status,
                  {{"ok", false}, {"error", std::string(reason)}},
                  fault.status == 503 ? "Retry-After: 5\r\n" : "",
                  false};
}

net::awaitable<bool> write_answer(Connection& connection, const ApiReply& reply,
                                  const std::optional<Fault>& fault, bool keep_alive) {
  ResponseHead head;
  head.status = reply.status;
  head.keep_alive = keep_alive;
  head.extra_headers = reply.extra_headers;
  // Texts that came in as UTF-8 go out as UTF-8; nothing here makes invalid ones.
  std::string body = reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // The head announces fault->size bytes and the filler sends exactly that many, one line with no
  // newline; the JSON reply is never sent.
  if (has_mode(fault, FaultMode::huge_line)) {
    head.content_length = fault->size;
    const std::string head_bytes = format_head(head);
    if (!co_await connection.write(head_bytes)) co_return false;
    const bool written = co_await write_filler(connection, fault->size, false);
    co_return written&& keep_alive;
  }
  if (has_mode(fault, FaultMode::garbage)) body = garbage_body;
  if (has_mode(fault, FaultMode::empty_body)) body.clear();
  if (has_mode(fault, FaultMode::charset)) {
    body =
        fault->charset == Charset::utf16le ? encode_utf16le(body, true) : encode_windows_1252(body);
    head.content_type += "; charset=" + std::string(charset_label(fault->charset));
  }
  // Taken after every rewrite above, so the header counts the bytes actually sent, e.g. the
  // re-encoded text rather than the UTF-8.
  head.content_length = body.size();

  if (has_mode(fault, FaultMode::close)) {
    // The head promises the whole body; half of it comes, then the connection ends.
    const std::string cut = format_head(head) + body.substr(0, body.size() / 2);
    co_await connection.write(cut);
    // False whatever the write returned, so the caller drops the connection after the partial
    // body.
    co_return false;
  }
  const Pacing pacing = pacing_for(fault);
  if (pacing.kind == Pacing::Kind::whole) {
    const std::string answer = format_head(head) + body;
    const bool written = co_await connection.write(answer);
    co_return written&& keep_alive;
  }
  const std::string head_bytes = format_head(head);
  if (!co_await connection.write(head_bytes)) co_return false;
  // Chunking stays off because the head already gave Content-Length, so the pieces are raw slices
  // of the body.
  const bool written = co_await write_paced(connection, body, pacing, false);
  co_return written&& keep_alive;
}

}  // namespace halvane::box_sim
