/*
 * Checks the tray's pure model without a display or a bus: each state's one-byte code, colour and
 * tooltip against a table of expected bytes, the menu's order and labels, and the 32 by 32 PNG
 * each state gets. decode() reads the PNG header fields by hand from the file's bytes while libpng
 * decodes the pixels, and it reports any mismatch as a test failure, not by throwing. The picture
 * test samples the disc's centre, rim and surroundings against the state's colour. An out-of-range
 * code must fall back to the disconnected picture and tooltip.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_pictures.hpp"
#include "tray/tray_state.hpp"

namespace {

using halvane_app::tray::kTrayStates;
using halvane_app::tray::Rgb;
using halvane_app::tray::TrayState;

// One row of expectations per state, where code is the enum's underlying value; the starting and
// paused rows share a colour, so the colour alone does not tell those states apart.
struct StateCase {
  TrayState state;
  std::uint8_t code;
  Rgb colour;
  std::string_view tooltip_bytes;
};

// The tooltips as bytes, written independently of the \u escapes in the code.
constexpr StateCase kStateCases[] = {
    {TrayState::kDisconnected,
     0,
     {0x66, 0x66, 0x66},
     "Halvane \xE2\x80\x94 D\xC3\xA9"
     "connect\xC3\xA9"},
    {TrayState::kStarting,
     1,
     {0xFF, 0x88, 0x00},
     "Halvane \xE2\x80\x94 D\xC3\xA9marrage\xE2\x80\xA6"},
    {TrayState::kProtected, 2, {0x00, 0xFF, 0x88}, "Halvane \xE2\x80\x94 Prot\xC3\xA9g\xC3\xA9"},
    {TrayState::kPaused, 3, {0xFF, 0x88, 0x00}, "Halvane \xE2\x80\x94 En pause"},
};

TEST(TrayState, CodesColoursAndTooltips) {
  // The codes are compared as std::uint8_t below, which holds without truncation only while the
  // enum is one byte wide.
  static_assert(sizeof(TrayState) == 1);
  for (const StateCase& test : kStateCases) {
    // Every row runs the same assertions, so failures are tagged with the state's code.
    SCOPED_TRACE(test.code);
    EXPECT_EQ(static_cast<std::uint8_t>(test.state), test.code);
    EXPECT_EQ(halvane_app::tray::tray_colour(test.state), test.colour);
    EXPECT_EQ(halvane_app::tray::tray_tooltip(test.state), test.tooltip_bytes);
  }
  EXPECT_EQ(halvane_app::tray::kInitialTooltip, "Halvane Desktop");
  EXPECT_EQ(halvane_app::tray::kTrayId, "main");
}

TEST(TrayMenu, EntriesInOrderWithTheirExactLabels) {
  std::string menu;
  // Flattens the menu to one line per entry, with a separator as ---, so one string comparison
  // checks order, ids and labels together and a failure prints the whole menu.
  for (const auto& entry : halvane_app::tray::kMenuEntries) {
    menu += entry.is_separator() ? std::string("---")
                                 : std::string(entry.id) + "=" + std::string(entry.label);
    menu += "\n";
  }
  EXPECT_EQ(menu,
            "new_identity=Changer d'identit\xC3\xA9\n"
            "reboot=Red\xC3\xA9marrer la Box\n"
            "show=Ouvrir le Dashboard\n"
            "---\n"
            "settings=Param\xC3\xA8tres\n"
            "quit=Quitter\n");
}

// Keeps the header fields next to the pixels, so the file's own format (8-bit, colour type 6, not
// interlaced) is checked and not only the decoded look.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom

  // The offset is (y * width + x) * 4; for x 2, y 16 in a 32-wide picture that is (16 * 32 + 2) *
  // 4 = 2056. There is no bounds check, which is why the caller asserts the buffer size first.
  const std::uint8_t* pixel(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
  }
};

// PNG stores width and height big-endian, so the bytes 0, 0, 0, 32 read as 32.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The header fields straight from the file's first chunk, the pixels through libpng, which also
// checks every chunk's checksum and the compressed stream.
DecodedPicture decode(std::span<const std::uint8_t> png) {
  DecodedPicture picture;
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() > 33 &&
              std::equal(std::begin(signature), std::end(signature), png.begin()));
  // The signature (8 bytes) and the whole IHDR chunk (length 4, type 4, data 13, CRC 4) take 33
  // bytes, so a shorter buffer cannot hold the fields read below; the empty picture returned then
  // fails the caller's size asserts.
  if (png.size() <= 33) return picture;
  // Bytes 8 to 11 are the first chunk's length and 12 to 15 its type; IHDR data starts at 16 with
  // width and height, then bit depth at 24, colour type at 25 and interlace at 28.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  picture.bit_depth = png[24];
  picture.colour_type = png[25];
  picture.interlace = png[28];

  // The simplified libpng API needs a zeroed png_image with its version set before the begin call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    ADD_FAILURE() << "libpng: " << image.message;
    return picture;
  }
  // Asks libpng for 8-bit RGBA whatever the file holds, so pixel() can always step by four; the
  // hand-read fields above still record the file's real format.
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  // PNG_IMAGE_SIZE follows the format just set: width * height * 4 bytes here.
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "libpng: " << image.message;
    picture.rgba.clear();
  }
  // Compares the hand-read dimensions with libpng's, so the two readings must agree.
  EXPECT_EQ(read_u32(png, 16), picture.width);
  EXPECT_EQ(read_u32(png, 20), picture.height);
  return picture;
}

TEST(TrayPictures, AreDiscsOfTheStateColourOnATransparentGround) {
  for (const StateCase& test : kStateCases) {
    SCOPED_TRACE(test.code);
    const auto png = halvane_app::tray::tray_picture(test.state);
    const DecodedPicture picture = decode(png);
    // ASSERT rather than EXPECT: pixel() indexes without checks, so the samples below need the
    // full 32 * 32 * 4 buffer.
    ASSERT_EQ(picture.width, 32u);
    ASSERT_EQ(picture.height, 32u);
    ASSERT_EQ(picture.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(picture.bit_depth, 8);
    EXPECT_EQ(picture.colour_type, 6);  // RGBA
    EXPECT_EQ(picture.interlace, 0);

    auto expect_colour = [&](int x, int y) {
      const std::uint8_t* p = picture.pixel(x, y);
      EXPECT_EQ((Rgb{p[0], p[1], p[2]}), test.colour) << "at " << x << "," << y;
    };
    auto alpha = [&](int x, int y) { return int{picture.pixel(x, y)[3]}; };

    // Opaque at the centre and just inside the rim, in the state's colour.
    for (auto [x, y] : {std::pair{16, 16}, {2, 16}, {30, 16}, {16, 2}, {16, 30}}) {
      EXPECT_EQ(alpha(x, y), 255) << "at " << x << "," << y;
      expect_colour(x, y);
    }
    // The outermost pixels of the disc, 15 pixels from the centre: half transparent.
    for (auto [x, y] : {std::pair{1, 16}, {31, 16}, {16, 1}, {16, 31}}) {
      // The rim is antialiased, so its alpha may be 128 give or take 8, but its RGB must still be
      // the state's colour rather than blended into the ground.
      EXPECT_NEAR(alpha(x, y), 128, 8) << "at " << x << "," << y;
      expect_colour(x, y);
    }
    // Corners, the first row and column, and everything beyond the disc: fully transparent.
    int painted_in_middle_row = 0;
    // Each pixel is classed by its distance from (16, 16): beyond 15.5 it must be clear, and
    // inside, any painted pixel must carry the state's colour.
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double distance = std::hypot(x - 16.0, y - 16.0);
        if (distance > 15.5 || x == 0 || y == 0) {
          EXPECT_EQ(alpha(x, y), 0) << "at " << x << "," << y;
        } else if (alpha(x, y) != 0) {
          expect_colour(x, y);
        }
        if (y == 16 && alpha(x, y) != 0) ++painted_in_middle_row;
      }
    }
    // Row 16 is painted from x 1 to 31, the centre 16 less and plus 15, which is 31 pixels.
    EXPECT_EQ(painted_in_middle_row, 31) << "the disc is 31 pixels across";
  }
}

TEST(TrayPictures, AnUnknownCodeGetsTheDisconnectedPicture) {
  // 7 lies outside the table's codes 0 to 3; equal data pointers show the fallback hands back the
  // disconnected picture's own storage, not just equal bytes.
  const auto unknown = halvane_app::tray::tray_picture(static_cast<TrayState>(7));
  const auto grey = halvane_app::tray::tray_picture(TrayState::kDisconnected);
  EXPECT_EQ(unknown.data(), grey.data());
  EXPECT_EQ(halvane_app::tray::tray_tooltip(static_cast<TrayState>(7)),
            halvane_app::tray::tray_tooltip(TrayState::kDisconnected));
  static_cast<void>(kTrayStates);
}

}  // namespace
