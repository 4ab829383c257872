// The error of the JSON reader: what went wrong and where reading stopped.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace halvane::json {

// Where reading stopped: the line counted from 1, and the column as the count of bytes read on
// that line (0 right after a line feed). Only a line feed starts a new line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;

  bool operator==(const Position&) const = default;
};

class Error {
 public:
  Error() = default;  // empty; Result<void, Error> needs one
  Error(std::string message, Position position);

  const std::string& message() const { return message_; }
  Position position() const { return position_; }
  std::size_t line() const { return position_.line; }
  std::size_t column() const { return position_.column; }
  // "<message> at line L column C", the text shown to people.
  const std::string& text() const { return text_; }

 private:
  std::string message_;
  Position position_;
  std::string text_;
};

template <class T>
using Result = halvane::Result<T, Error>;

}  // namespace halvane::json
