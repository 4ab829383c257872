// Re-encoding of the simulator's UTF-8 answers into the other charsets that a faulty box may
// declare, and the places where a UTF-8 text can be cut inside a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::box_sim {

enum class Charset { windows_1252, utf16le };

// The label that goes into Content-Type ("windows-1252", "utf-16le").
std::string_view charset_label(Charset charset);

// Windows-1252 bytes of a UTF-8 text; characters that code page lacks become "?".
std::string encode_windows_1252(std::string_view utf8);

// UTF-16 little-endian code units of a UTF-8 text, preceded by the byte order mark FF FE when
// `with_bom` is set (only the first piece of a body carries it).
std::string encode_utf16le(std::string_view utf8, bool with_bom);

// Offsets at which `utf8` can be cut so that the cut falls between two bytes of one character:
// after every byte of a multi-byte sequence but its last. Sorted, each below utf8.size().
std::vector<std::size_t> offsets_inside_characters(std::string_view utf8);

}  // namespace halvane::box_sim
