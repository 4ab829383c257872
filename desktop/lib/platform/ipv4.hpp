// An IPv4 address as four bytes, in the order they are written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace halvane::platform {

struct Ipv4Address {
  std::array<std::uint8_t, 4> bytes{};

  bool operator==(const Ipv4Address&) const = default;

  // Dotted decimal, e.g. "192.168.100.1".
  std::string text() const {
    return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
           std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
  }

  // The address as one number, its first byte the highest.
  std::uint32_t value() const {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  }

  // Whether the address lies in `network`/`prefix_length` (0 to 32).
  bool in_network(const Ipv4Address& network, int prefix_length) const {
    if (prefix_length <= 0) return true;
    const std::uint32_t mask =
        prefix_length >= 32 ? ~std::uint32_t{0} : ~std::uint32_t{0} << (32 - prefix_length);
    return (value() & mask) == (network.value() & mask);
  }
};

}  // namespace halvane::platform
