// One file compiled in as a byte array: as it is (optionally checked to be JSON), or a PNG
// picture decoded to raw RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cpp_source.hpp"

namespace halvane::embed {

// Source defining `std::span<const std::uint8_t> function()` over the bytes.
std::string bytes_source(const std::vector<std::uint8_t>& bytes, const QualifiedName& function,
                         std::string_view what);

// Fails unless the bytes are one well-formed JSON text.
Result<void> check_json(const std::vector<std::uint8_t>& bytes);

// A PNG decoded to 8-bit RGBA, rows top to bottom; fails unless it is width x height pixels.
Result<std::vector<std::uint8_t>> decode_png_rgba(const std::vector<std::uint8_t>& png, int width,
                                                  int height);

}  // namespace halvane::embed
