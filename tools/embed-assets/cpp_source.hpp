// Pieces of generated C++ source: escaped literals, byte arrays, namespaces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvane::embed {

// A string literal whose bytes are exactly `text` ("\ooo" escapes for anything unusual).
std::string string_literal(std::string_view text);

// "{1, 2, 3}", wrapped every 24 bytes.
std::string byte_list(std::span<const std::uint8_t> bytes);

// A qualified function name split in its namespace and its own name: "a::b::f" -> "a::b", "f".
struct QualifiedName {
  std::string name_space;
  std::string name;
};
Result<QualifiedName> split_qualified_name(std::string_view qualified);

// The banner at the top of every generated file.
std::string generated_banner(std::string_view what);

}  // namespace halvane::embed
