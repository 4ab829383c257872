/*
 * Reads the accessible objects of a named application over AT-SPI into a flat list and tells
 * whether any of them matches a role and a name. open first checks that the session bus offers an
 * accessibility bus, then sets the process's session bus variable to that address, starts AT-SPI
 * and sets its call timeouts. nodes walks the desktop's applications and collects the tree of each
 * one with the wanted name. The destructor ends AT-SPI again.
 */
#include "accessible_tree.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace halvane::e2e {

namespace {

// Takes ownership of a GLib string: it copies the text and then frees it. A null string gives an
// empty one.
std::string take(gchar* text) {
  std::string owned = text != nullptr ? text : "";
  g_free(text);
  return owned;
}

void collect(AtspiAccessible* object, int depth, std::vector<AccessibleNode>& nodes) {
  // Objects more than 64 levels below the application are left out, which bounds the recursion.
  if (depth > 64) return;
  AccessibleNode node;
  node.role = take(atspi_accessible_get_role_name(object, nullptr));
  node.name = take(atspi_accessible_get_name(object, nullptr));
  if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
    // Only the first 4096 characters of an object's text are read.
    node.text = take(atspi_text_get_text(text, 0, 4096, nullptr));
    g_object_unref(text);
  }
  // The parent is pushed before its children, so the list comes out in depth-first preorder.
  nodes.push_back(std::move(node));
  const gint children = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (child == nullptr) continue;
    collect(child, depth + 1, nodes);
    g_object_unref(child);
  }
}

}  // namespace

halvane::Result<std::unique_ptr<ScreenReader>> ScreenReader::open(const std::string& session_bus) {
  // AT-SPI ends the process when it finds no accessibility bus: ask first.
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session_bus.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return halvane::fail("no session bus: " + text);
  }
  // The reply is only checked for being there; the address it carries is not used.
  GVariant* address = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  g_object_unref(bus);
  if (address == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return halvane::fail("no accessibility bus: " + text);
  }
  // The variable is set before atspi_init, so AT-SPI connects through the session bus given here.
  g_variant_unref(address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.c_str(), 1);
  atspi_init();
  atspi_set_timeout(5000, 10000);  // no call waits long for a frozen program
  return std::unique_ptr<ScreenReader>(new ScreenReader());  // NOLINT: private constructor
}

ScreenReader::~ScreenReader() {
  atspi_exit();
}

std::vector<AccessibleNode> ScreenReader::nodes(std::string_view application) const {
  std::vector<AccessibleNode> nodes;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nodes;
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    // Every application with that name is collected into the same list, in the desktop's order.
    if (take(atspi_accessible_get_name(app, nullptr)) == application) collect(app, 0, nodes);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return nodes;
}

bool has_node(const std::vector<AccessibleNode>& nodes, std::string_view role,
              std::string_view name) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
    // The name may match either the accessible name or the object's text, so a paragraph is found
    // by its content.
    return node.role == role && (node.name == name || node.text == name);
  });
}

}  // namespace halvane::e2e
