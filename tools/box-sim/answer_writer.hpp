// Writing answers of the box's interface as a fault would have them: paced, cut, re-encoded,
// replaced or streamed without end of line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "box_api.hpp"
#include "connection.hpp"
#include "fault.hpp"

namespace halvane::box_sim {

// How the bytes of a body leave: at once, one byte at a time, or cut inside characters.
struct Pacing {
  enum class Kind { whole, drip, split_utf8 };
  Kind kind = Kind::whole;
  std::chrono::milliseconds interval{0};  // pause between two pieces
};

Pacing pacing_for(const std::optional<Fault>& fault);

// The pieces that `pacing` writes apart, in order; together they are `bytes`.
std::vector<std::string_view> cut_into_pieces(std::string_view bytes, const Pacing& pacing);

// Writes `bytes` piece by piece, each piece as its own chunk when `chunked`. False when the
// connection failed or was closed.
net::awaitable<bool> write_paced(Connection& connection, std::string_view bytes,
                                 const Pacing& pacing, bool chunked);

// Streams `size` bytes of "x" from a small buffer, as chunks when `chunked`.
net::awaitable<bool> write_filler(Connection& connection, std::uint64_t size, bool chunked);

// The answer that an "unavailable" fault gives instead of the real one.
ApiReply unavailable_reply(const Fault& fault);

// Writes one answer as `fault` bends it. False when the connection is to be closed now: the
// client asked for it, the fault cut the answer, or writing failed.
net::awaitable<bool> write_answer(Connection& connection, const ApiReply& reply,
                                  const std::optional<Fault>& fault, bool keep_alive);

}  // namespace halvane::box_sim
