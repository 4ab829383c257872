// What a screen reader sees of a running program: its accessible objects over AT-SPI, the
// desktop's accessibility bus. The page's elements are there too (WebKit exports them), so a
// test can tell which screen the page has built, as a person reading the window would.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace halvane::e2e {

struct AccessibleNode {
  std::string role;  // "heading", "push button", ...
  std::string name;
  std::string text;  // the text of objects that have one (paragraphs, sections)
};

// A connection to the accessibility bus of one session bus. One at a time in a process.
class ScreenReader {
 public:
  // Fails when the session bus at that address offers no accessibility bus.
  static halvane::Result<std::unique_ptr<ScreenReader>> open(const std::string& session_bus);
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  ~ScreenReader();

  // Every object of the application of that name, depth first; none when it isn't there (yet).
  std::vector<AccessibleNode> nodes(std::string_view application) const;

 private:
  ScreenReader() = default;
};

bool has_node(const std::vector<AccessibleNode>& nodes, std::string_view role,
              std::string_view name);

}  // namespace halvane::e2e
