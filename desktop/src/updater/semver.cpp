/*
 * Reads, writes and orders semantic versions. parse_semver first splits the text at the first "+",
 * then at the first "-" before it. It reads the three numbers with parse_number and the identifier
 * lists with parse_identifiers, and wraps any helper's error with the quoted input. to_string
 * writes the fields back, using join for the identifier lists. compare_precedence orders by the
 * three numbers, then pre-release identifier by identifier through compare_identifier, and never
 * looks at build identifiers.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

#include "updater/text.hpp"

namespace halvane_app::updater {

namespace {

using halvane::fail;
using halvane::Result;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_digit);
}

std::string quoted(std::string_view text) {
  return concat({"\"", text, "\""});
}

// The order of the checks picks the message: "01" has a leading zero, "1a" is not a number, and
// "18446744073709551616", one past the largest uint64_t, is too large because from_chars reports
// it out of range.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return fail(concat({"the ", what, " number is missing"}));
  if (!all_digits(text)) {
    return fail(concat({"the ", what, " number ", quoted(text), " is not a number"}));
  }
  if (text.size() > 1 && text.front() == '0') {
    return fail(concat({"the ", what, " number ", quoted(text), " has a leading zero"}));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return fail(concat({"the ", what, " number ", quoted(text), " is too large"}));
  }
  return value;
}

// Splits dot-separated identifiers and checks each; numeric pre-release identifiers may not
// have leading zeros, build identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    // When no dot is left, substr with npos takes the rest. So "rc..1", a trailing "rc." and an
    // empty text each yield an empty identifier and fail.
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (identifier.empty()) return fail(concat({"an empty ", what, " identifier"}));
    if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return fail(concat({"the ", what, " identifier ", quoted(identifier),
                          " has a character other than letters, digits and hyphens"}));
    }
    // A lone "0" passes, "00" and "01" fail, and "0a" passes because it is not all digits.
    if (pre_release && identifier.size() > 1 && identifier.front() == '0' &&
        all_digits(identifier)) {
      return fail(
          concat({"the pre-release identifier ", quoted(identifier), " has a leading zero"}));
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

std::strong_ordering compare_identifier(const std::string& left, const std::string& right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    // Without leading zeros, the longer number is the larger; no overflow for long ones.
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left <=> right;
  }
  // In a mixed pair the numeric identifier sorts first, e.g. "1" before "alpha". Two alphanumeric
  // identifiers compare bytewise, so "RC" precedes "alpha", since uppercase ASCII letters come
  // before lowercase.
  if (left_numeric != right_numeric) {
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return left <=> right;
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const std::string& identifier : identifiers) {
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

}  // namespace

halvane::Result<SemVer> parse_semver(std::string_view text) {
  auto failure = [&](std::string_view reason) -> Result<SemVer> {
    return fail(concat({quoted(text), " is not a semantic version: ", reason}));
  };
  std::string_view rest = text;
  std::string_view build_text;
  std::string_view pre_release_text;
  bool has_build = false;
  bool has_pre_release = false;
  // "+" is split off first, so in "1.0.0-rc.1+build-7" the hyphen in "build-7" stays in the build
  // part. Only the first remaining hyphen then splits, so "1.0.0-rc-1" keeps "rc-1" as one
  // identifier.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    pre_release_text = rest.substr(hyphen + 1);
    rest = rest.substr(0, hyphen);
    has_pre_release = true;
  }

  SemVer version;
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  const char* const names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return failure("it needs exactly three numbers separated by dots");
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return failure(number.error());
    *parts[i] = *number;
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  // The flag, not the emptiness of the text, decides, so "1.0.0-" reaches parse_identifiers and
  // fails as an empty identifier instead of reading as a plain release.
  if (has_pre_release) {
    auto identifiers = parse_identifiers(pre_release_text, true);
    if (!identifiers) return failure(identifiers.error());
    version.pre_release = std::move(identifiers).value();
  }
  if (has_build) {
    auto identifiers = parse_identifiers(build_text, false);
    if (!identifiers) return failure(identifiers.error());
    version.build = std::move(identifiers).value();
  }
  return version;
}

// For any version parse_semver returned, this gives back the same text: the numbers had no leading
// zeros and the identifiers are kept verbatim.
std::string to_string(const SemVer& version) {
  std::string text = concat({std::to_string(version.major), ".", std::to_string(version.minor), ".",
                             std::to_string(version.patch)});
  if (!version.pre_release.empty()) text.append("-").append(join(version.pre_release));
  if (!version.build.empty()) text.append("+").append(join(version.build));
  return text;
}

std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right) {
  if (auto order = left.major <=> right.major; std::is_neq(order)) return order;
  if (auto order = left.minor <=> right.minor; std::is_neq(order)) return order;
  if (auto order = left.patch <=> right.patch; std::is_neq(order)) return order;
  // A release outranks its pre-releases.
  if (left.pre_release.empty() || right.pre_release.empty()) {
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  const std::size_t common = std::min(left.pre_release.size(), right.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(left.pre_release[i], right.pre_release[i]);
        std::is_neq(order)) {
      return order;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha is less than
  // 1.0.0-alpha.1, since one identifier is fewer than two.
  return left.pre_release.size() <=> right.pre_release.size();
}

}  // namespace halvane_app::updater
