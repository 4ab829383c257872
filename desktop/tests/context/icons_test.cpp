// The committed icon files and the window icon compiled in from the 32-pixel picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/compiled_config.hpp"

namespace halvane_app::context {
namespace {

// A file that cannot be opened reads as an empty vector, which the size checks in each test then
// reject.
std::vector<std::uint8_t> read_icon(const char* name) {
  std::ifstream in(std::string(HALVANE_ICONS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads two bytes low byte first: bytes 0x06 0x00 give 6, as in the ICO header's picture count.
std::uint32_t little16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// Reads four bytes high byte first; the first is widened before the shift by 24 so the top bit
// cannot land in a signed int.
std::uint32_t big32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST(Icons, PngPicturesHaveTheirSizes) {
  const std::pair<const char*, std::uint32_t> pictures[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : pictures) {
    const auto png = read_icon(name);
    // 33 bytes is the 8-byte signature plus the whole IHDR chunk: length, type, 13 bytes of data
    // and CRC, so offsets 16 to 25 exist.
    ASSERT_GT(png.size(), 33u) << name;
    // Byte 1 of the PNG signature is 'P'.
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(big32(png, 16), size) << name;  // IHDR width
    EXPECT_EQ(big32(png, 20), size) << name;  // IHDR height
    EXPECT_EQ(png[25], 6) << name;            // colour type RGBA
  }
}

TEST(Icons, WindowsIconHoldsSixPicturesOf32BitsInOrder) {
  const auto ico = read_icon("icon.ico");
  // A 6-byte header, then one 16-byte directory entry per picture.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(little16(ico, 0), 0u);
  EXPECT_EQ(little16(ico, 2), 1u);  // an icon, not a cursor
  ASSERT_EQ(little16(ico, 4), 6u);
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // A size byte of 0 stands for 256, since one byte cannot hold it.
    const unsigned width = ico[entry] == 0 ? 256 : ico[entry];
    const unsigned height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(height, sizes[i]);
    // Offset 6 of an entry is its bit count, stored little-endian.
    EXPECT_EQ(little16(ico, entry + 6), 32u) << "bits per pixel of picture " << i;
  }
}

TEST(Icons, MacIconIsWellFormed) {
  const auto icns = read_icon("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The stored length counts the whole file, header included.
  EXPECT_EQ(big32(icns, 4), icns.size());
  std::size_t at = 8;
  int pictures = 0;
  // Each element is a 4-byte type and a 4-byte length that includes those 8 bytes; its data starts
  // at at + 8, so at + 9 is the PNG signature's 'P'.
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = big32(icns, at + 4);
    // A length of at least 8 moves the cursor forward every time, so the loop ends.
    ASSERT_GE(length, 8u);
    EXPECT_EQ(icns[at + 9], 'P');  // each picture is a PNG
    at += length;
    ++pictures;
  }
  // The elements must tile the file exactly, with no bytes left over or overrun.
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(pictures, 5);
}

TEST(Icons, TheWindowIconIsThe32PixelPictureAsRgba) {
  const auto rgba = config::window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  // 4 bytes per pixel, row by row, with alpha last: (16, 16) reads index 4 * (32 * 16 + 16) + 3 =
  // 2115.
  auto alpha = [&](int x, int y) { return rgba[4 * (32 * y + x) + 3]; };
  // Transparent corners around an opaque centre: a decoded RGBA picture, not RGB or garbage.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace halvane_app::context
