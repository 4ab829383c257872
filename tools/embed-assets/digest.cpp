/*
 * Finds the inline scripts of an HTML page and turns bytes into the quoted SHA-256 form a content
 * security policy names. inline_scripts scans from '<' to '<' and skips comments whole. A
 * "<script" followed by a space, '>' or '/' opens a script element, and tag_has_src walks its
 * attributes. The text up to the next case-insensitive "</script" is kept unless a src attribute
 * was seen. The returned views point into the given html, so that text must outlive them.
 */
#include "digest.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace halvane::embed {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Position of `needle` (lower case) in `text` from `from`, ignoring the case of `text`.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  // A start past the end gives npos rather than an iterator beyond end.
  if (from > text.size()) return std::string_view::npos;
  auto found =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                  needle.end(), [](char a, char b) { return lower(a) == b; });
  return found == text.end() ? std::string_view::npos
                             : static_cast<std::size_t>(found - text.begin());
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a tag from just after its name to its closing '>'. Sets `end` to the
// position after the '>' and tells whether a src attribute is among them.
bool tag_has_src(std::string_view html, std::size_t at, std::size_t& end) {
  bool has_src = false;
  while (at < html.size() && html[at] != '>') {
    if (is_space(html[at]) || html[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    std::string name(html.substr(name_start, at - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    if (name == "src") has_src = true;
    while (at < html.size() && is_space(html[at])) ++at;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_space(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        // A quoted value runs to its matching quote, so a '>' inside quotes does not end the tag;
        // an unclosed quote uses up the rest of the page.
        const std::size_t close = html.find(html[at], at + 1);
        at = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  // If the page ends before any '>', end is clamped to html.size() instead of going one past it.
  end = std::min(at + 1, html.size());
  return has_src;
}

}  // namespace

std::string policy_hash(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // Base64 of the 32 digest bytes takes 4 * 11 = 44 characters, plus the NUL that EVP_EncodeBlock
  // appends, 45 in all.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
  const int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64.data()),
                     static_cast<std::size_t>(written)) +
         "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t tag = html.find('<', at);
    if (tag == std::string_view::npos) break;
    if (html.substr(tag, 4) == "<!--") {
      const std::size_t close = html.find("-->", tag + 4);
      at = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const bool is_script =
        find_ignoring_case(html, "<script", tag) == tag && tag + 7 < html.size() &&
        (is_space(html[tag + 7]) || html[tag + 7] == '>' || html[tag + 7] == '/');
    if (!is_script) {
      at = tag + 1;
      continue;
    }
    std::size_t content_start = 0;
    const bool has_src = tag_has_src(html, tag + 7, content_start);
    const std::size_t close = find_ignoring_case(html, "</script", content_start);
    const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
    if (!has_src) scripts.push_back(html.substr(content_start, content_end - content_start));
    // The scan resumes at "</script", which then passes as an ordinary '<'; script text itself is
    // never searched for comments or tags. Without a close tag, at becomes html.size() and the
    // loop ends.
    at = content_end;
  }
  return scripts;
}

}  // namespace halvane::embed
