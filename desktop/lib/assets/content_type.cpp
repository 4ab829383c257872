/*
 * Maps a file key to the Content-Type sent with it, by a case-insensitive lookup of the last
 * name's extension in a fixed table, falling back to the generic binary type.
 */
#include "assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace halvane::assets {
namespace {

struct KnownType {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array kKnownTypes{
    KnownType{"html", "text/html; charset=utf-8"},
    KnownType{"htm", "text/html; charset=utf-8"},
    KnownType{"js", "text/javascript; charset=utf-8"},
    KnownType{"mjs", "text/javascript; charset=utf-8"},
    KnownType{"css", "text/css; charset=utf-8"},
    KnownType{"txt", "text/plain; charset=utf-8"},
    KnownType{"json", "application/json"},
    KnownType{"map", "application/json"},
    KnownType{"webmanifest", "application/manifest+json"},
    KnownType{"wasm", "application/wasm"},
    KnownType{"png", "image/png"},
    KnownType{"jpg", "image/jpeg"},
    KnownType{"jpeg", "image/jpeg"},
    KnownType{"gif", "image/gif"},
    KnownType{"webp", "image/webp"},
    KnownType{"avif", "image/avif"},
    KnownType{"svg", "image/svg+xml"},
    KnownType{"ico", "image/x-icon"},
    KnownType{"woff", "font/woff"},
    KnownType{"woff2", "font/woff2"},
    KnownType{"ttf", "font/ttf"},
    KnownType{"otf", "font/otf"},
};

constexpr std::string_view kUnknown = "application/octet-stream";

}  // namespace

std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // No dot, or a dot only at the start of the name as in "/.env", counts as no extension; a dot in
  // a folder name is ignored because only the part after the last "/" is searched.
  if (dot == std::string_view::npos || dot == 0) return kUnknown;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    // ASCII-only lowercasing, so "/img/Logo.PNG" looks up "png" and gets "image/png"; a trailing
    // dot leaves an empty extension that matches nothing.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  for (const auto& known : kKnownTypes) {
    if (known.extension == extension) return known.content_type;
  }
  return kUnknown;
}

}  // namespace halvane::assets
