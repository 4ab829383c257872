// SHA-256 digests in the form a content security policy names them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::embed {

// "'sha256-<44 Base64 characters>'".
std::string policy_hash(std::span<const std::uint8_t> bytes);

// The exact text of every inline <script> element of a page (one without a src attribute), in
// the order they appear. Comments are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace halvane::embed
