// Build-time tool: draws the tray's discs, one per state, and writes them, as PNG files, into a
// C++ source of byte arrays that the tray library compiles in.
//
//   generate_tray_pictures <output.cpp>
//
// Each picture is 32 by 32 pixels, 8-bit RGBA, not interlaced: a disc in the state's colour,
// 31 pixels across, centred on pixel (16, 16), whose outermost ring of pixels is half
// transparent so that the edge looks smooth, on a fully transparent ground.
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_state.hpp"

namespace {

using halvane_app::tray::Rgb;
using halvane_app::tray::TrayState;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSize = 32;
constexpr double kCentre = 16.0;
constexpr double kRadius = 15.5;  // 31 pixels across: columns and rows 1 to 31
constexpr std::uint8_t kOpaque = 255;
constexpr std::uint8_t kHalf = 128;

// One byte per channel, rows top to bottom, each row led by PNG filter type 0 (none).
Bytes draw_disc(Rgb colour) {
  Bytes rows;
  rows.reserve(static_cast<std::size_t>(kSize) * (1 + 4 * kSize));
  for (int y = 0; y < kSize; ++y) {
    rows.push_back(0);
    for (int x = 0; x < kSize; ++x) {
      const double distance = std::hypot(x - kCentre, y - kCentre);
      std::uint8_t alpha = 0;
      if (distance <= kRadius - 1.0) {
        alpha = kOpaque;
      } else if (distance <= kRadius) {
        alpha = kHalf;
      }
      const bool painted = alpha != 0;
      rows.push_back(painted ? colour.red : 0);
      rows.push_back(painted ? colour.green : 0);
      rows.push_back(painted ? colour.blue : 0);
      rows.push_back(alpha);
    }
  }
  return rows;
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typed_from = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typed_from, static_cast<uInt>(out.size() - typed_from));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

bool encode_png(const Bytes& rows, Bytes& png) {
  uLongf compressed_size = compressBound(static_cast<uLong>(rows.size()));
  Bytes compressed(compressed_size);
  if (compress2(compressed.data(), &compressed_size, rows.data(), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  compressed.resize(compressed_size);

  Bytes header;
  put_u32(header, kSize);  // width
  put_u32(header, kSize);  // height
  header.push_back(8);     // bits per channel
  header.push_back(6);     // colour type: RGB with alpha
  header.push_back(0);     // compression: deflate
  header.push_back(0);     // filtering: adaptive, per row
  header.push_back(0);     // no interlacing

  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", {});
  return true;
}

std::string byte_array(std::string_view name, const Bytes& bytes) {
  std::string text = "constexpr std::uint8_t " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += (i % 16 == 0) ? "\n    " : " ";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X,", bytes[i]);
    text += hex;
  }
  text += "\n};\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_tray_pictures <output.cpp>\n");
    return 2;
  }
  std::string source =
      "// Generated at build time by generate_tray_pictures. Do not edit.\n"
      "#include <array>\n#include <cstdint>\n#include <span>\n\n"
      "#include \"tray/picture_table.hpp\"\n\n"
      "namespace halvane_app::tray::generated {\nnamespace {\n\n";
  std::string table =
      "const std::array<std::span<const std::uint8_t>, kTrayStates.size()> kTrayPictures = {\n";
  for (TrayState state : halvane_app::tray::kTrayStates) {
    Bytes png;
    if (!encode_png(draw_disc(halvane_app::tray::tray_colour(state)), png)) {
      std::fprintf(stderr, "generate_tray_pictures: compressing a picture failed\n");
      return 1;
    }
    const std::string name = "kState" + std::to_string(static_cast<int>(state)) + "Png";
    source += byte_array(name, png) + "\n";
    table += "    std::span<const std::uint8_t>(" + name + "),\n";
  }
  source += "}  // namespace\n\n" + table + "};\n\n}  // namespace halvane_app::tray::generated\n";

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate_tray_pictures: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
