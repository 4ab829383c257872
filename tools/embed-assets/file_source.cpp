/*
 * Produces the generated C++ for one embedded file and the checks that may run before it.
 * bytes_source writes the banner, an array in an unnamed namespace and an accessor returning a
 * span over it. check_json validates the input bytes, and decode_png_rgba converts a picture to
 * RGBA; each gives an error text instead of bytes on failure.
 */
#include "file_source.hpp"

#include <png.h>

#include <nlohmann/json.hpp>

namespace halvane::embed {

std::string bytes_source(const std::vector<std::uint8_t>& bytes, const QualifiedName& function,
                         std::string_view what) {
  std::string out = generated_banner(what);
  out += "#include <cstdint>\n#include <span>\n\n";
  // An empty file gets no array, since a zero-length array is ill-formed C++; its accessor returns
  // an empty span instead.
  if (!bytes.empty()) {
    out += "namespace {\n\nconstexpr std::uint8_t kBytes[] = " + byte_list(bytes) +
           ";\n\n}  // namespace\n\n";
  }
  // With no namespace part, the accessor is defined at global scope.
  if (!function.name_space.empty()) out += "namespace " + function.name_space + " {\n\n";
  out += "std::span<const std::uint8_t> " + function.name + "() { return " +
         (bytes.empty() ? std::string("{}") : std::string("kBytes")) + "; }\n";
  if (!function.name_space.empty()) out += "\n}  // namespace " + function.name_space + "\n";
  return out;
}

Result<void> check_json(const std::vector<std::uint8_t>& bytes) {
  if (!nlohmann::json::accept(bytes.begin(), bytes.end())) return fail("not well-formed JSON");
  return {};
}

Result<std::vector<std::uint8_t>> decode_png_rgba(const std::vector<std::uint8_t>& png, int width,
                                                  int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return fail(std::string("not a PNG picture: ") + image.message);
  }
  if (image.width != static_cast<png_uint_32>(width) ||
      image.height != static_cast<png_uint_32>(height)) {
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    png_image_free(&image);
    return fail("the picture is " + size + ", not " + std::to_string(width) + "x" +
                std::to_string(height));
  }
  image.format = PNG_FORMAT_RGBA;
  // With the RGBA format and 8-bit channels this is width * height * 4 bytes, so 16x16 gives 1024.
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    return fail(std::string("cannot decode the picture: ") + image.message);
  }
  return rgba;
}

}  // namespace halvane::embed
