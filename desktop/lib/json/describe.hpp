// How type and value errors name what they found: null, boolean `true`, integer `7`,
// integer `-3`, floating point `1.5`, string "x", sequence, map. The same words serve the
// reader's own errors and the command argument readers, which see already-parsed values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace halvane::json {

std::string describe(const nlohmann::json& value);

std::string describe_unsigned(std::uint64_t value);  // integer `7`
std::string describe_signed(std::int64_t value);     // integer `-3`
std::string describe_float(double value);            // floating point `1.5`
// string "x": quotation marks, backslashes, line feeds, carriage returns, tabs and NUL are
// written as \" \\ \n \r \t \0; every other control character as \u{1b} (lower-case hex).
std::string describe_string(std::string_view text);

// The shortest digits that read back as the same double. Plain decimals while the value has at
// most 16 digits before the point (100.0, 1000000000000000.0) or at most four zeros right after
// it (0.00001); integral values keep a ".0". Scientific notation beyond that, without a plus
// sign or leading zeros in the exponent: 1e16, 1e300, 1e-6, 1.5e-7, 1.8446744073709552e19.
// Not finite: NaN, inf, -inf.
std::string format_float(double value);

// "invalid type: {found}, expected {wanted}"
std::string invalid_type(std::string_view found, std::string_view wanted);
// "invalid value: {found}, expected {wanted}", for a value of the right type but out of range,
// e.g. "invalid value: integer `256`, expected u8".
std::string invalid_value(std::string_view found, std::string_view wanted);

}  // namespace halvane::json
