// The fuzz targets' one assertion: an invariant that fails is reported with the values that
// broke it and aborts, which libFuzzer records as a crash with its input. Kept apart from
// assert(), which the optimised build compiles out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace halvane::fuzz {

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line,
                                          std::string_view detail) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? lower : 0x80) || next > (k == 1 ? upper : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace halvane::fuzz

#define FUZZ_CHECK(condition, detail)                                              \
  do {                                                                             \
    if (!(condition)) {                                                            \
      ::halvane::fuzz::invariant_failed(#condition, __FILE__, __LINE__, (detail)); \
    }                                                                              \
  } while (false)
