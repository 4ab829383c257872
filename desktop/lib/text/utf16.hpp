// Conversions between UTF-8 and UTF-16, the form of the Windows API's wide texts. Both are
// lossy in the same way as decode_utf8_lossy: what isn't a character becomes U+FFFD, so the
// result is always valid.
#pragma once

#include <string>
#include <string_view>

namespace halvane::text {

// A lone surrogate (a high one not followed by a low one, or a low one on its own) becomes one
// U+FFFD; every other unit sequence is a character.
std::string utf16_to_utf8(std::u16string_view units);

// Every ill-formed sequence of `bytes` becomes one U+FFFD (its maximal subpart).
std::u16string utf8_to_utf16(std::string_view bytes);

}  // namespace halvane::text
