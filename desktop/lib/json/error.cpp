/*
 * Composes an Error's shown text once, when the Error is built, from its message and position.
 */
#include "json/error.hpp"

#include <utility>

namespace halvane::json {

Error::Error(std::string message, Position position)
    : message_(std::move(message)),
      position_(position),
      text_(message_ + " at line " + std::to_string(position.line) + " column " +
            std::to_string(position.column)) {}

}  // namespace halvane::json
