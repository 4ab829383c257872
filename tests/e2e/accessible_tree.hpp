// What a screen reader sees of a running program: its accessible objects over AT-SPI, the
// desktop's accessibility bus. The page's elements are there too (WebKit exports them), so a
// test can tell which screen the page has built, as a person reading the window would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::e2e {

struct AccessibleNode {
  std::string role;  // "heading", "push button", ...
  std::string name;
  std::string text;  // the text of objects that have one (paragraphs, sections)
};

// Every object of the application of that name, depth first; none when it isn't there (yet).
// Uses the session bus of DBUS_SESSION_BUS_ADDRESS as it is at the first call.
std::vector<AccessibleNode> accessible_nodes(std::string_view application);

bool has_node(const std::vector<AccessibleNode>& nodes, std::string_view role,
              std::string_view name);

}  // namespace halvane::e2e
