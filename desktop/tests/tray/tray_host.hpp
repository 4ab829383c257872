// A tray host for tests: it owns org.kde.StatusNotifierWatcher on a session bus, takes the items
// that register with it and talks to them as a desktop's tray does: reads their properties, reads
// their menu (com.canonical.dbusmenu) and sends "clicked" to an item of it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvane::testing {

// One item that registered: its bus name and object path.
struct RegisteredItem {
  // The sender's unique name, or the bus name the item gave when it registered by name.
  std::string bus_name;
  // The item's object path; it is "/StatusNotifierItem" when the item registered by bus name.
  std::string path;
};

// One entry of an item's menu as dbusmenu exports it.
struct ExportedMenuEntry {
  // The dbusmenu id, which click sends back in its Event call.
  int id = 0;
  std::string label;
  bool separator = false;
  // Stays true when the entry exports no "enabled" property.
  bool enabled = true;
};

// Serves the watcher on a GLib main context of its own, run by its own thread. Registrations
// arrive on that thread and reach test threads through mutex_ and changed_. The test threads'
// queries are synchronous calls on the same connection.
class TrayHost {
 public:
  explicit TrayHost(const std::string& bus_address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The connection and the object registration both bind their callbacks to the thread-default
    // context when they are made, so both are made while context_ is pushed.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      g_main_context_pop_thread_default(context_);
      throw std::runtime_error(std::string("tray host: no bus: ") + error->message);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // No set_property handler, since every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Dispatch happens in our context, on our thread, from here on.
    g_main_context_pop_thread_default(context_);
    // With context_ as this thread's default, on_method and on_property run here, alongside calls
    // made from test threads.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    // Asked only once the loop runs, so an item that registers as soon as the name appears gets an
    // answer.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) throw std::runtime_error("tray host: cannot own the watcher's name");
    g_variant_unref(owned);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  // Unregistering first stops handlers for a vanishing object. The loop thread is joined before
  // the connection is closed and the loop and context are freed, because that thread uses them.
  ~TrayHost() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The next `count` items that ask to register are answered with an error and not taken in,
  // as by a host that is busy or restarting.
  void refuse_registrations(int count) {
    std::lock_guard lock(mutex_);
    // Overwrites any count left over; on_method lowers it once per refused call.
    refusals_left_ = count;
  }
  // Lets a test check that the item retried past its refusals, for example 0 after two refused
  // calls.
  int refusals_left() {
    std::lock_guard lock(mutex_);
    return refusals_left_;
  }

  // The first item to register, waiting up to `limit` for it.
  std::optional<RegisteredItem> wait_for_item(std::chrono::milliseconds limit) {
    // The predicate guards against spurious wakeups and returns at once if an item is already in.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    // Always the first one, even when more have registered since.
    return items_.front();
  }

  // A property of the item's org.kde.StatusNotifierItem interface, or null (owned by the caller).
  GVariant* property(const RegisteredItem& item, const char* name) {
    // Blocks the caller for up to 5000 ms. Any error, such as an unknown property or an item that
    // is gone, gives null.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Takes the inner value with a reference of its own, so the reply can be released.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string string_property(const RegisteredItem& item, const char* name) {
    GVariant* value = property(item, name);
    if (value == nullptr) return "<none>";
    // Object paths are accepted because the Menu property is one.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "<not a string>";
    g_variant_unref(value);
    return text;
  }

  // The top level of the item's menu, in order.
  std::vector<ExportedMenuEntry> menu(const RegisteredItem& item) {
    const std::string menu_path = string_property(item, "Menu");
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::vector<ExportedMenuEntry> entries;
    if (reply == nullptr) return entries;
    // The reply is (u(ia{sv}av)): child 0 is the revision and child 1 the layout.
    GVariant* layout = g_variant_get_child_value(reply, 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // Every child is boxed in a variant, as the av type requires.
      GVariant* child = g_variant_get_variant(boxed);
      ExportedMenuEntry entry;
      GVariant* properties = nullptr;
      // A null for the child's own children skips them, so only the top level is read.
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
      const char* text = nullptr;
      // "&s" borrows from properties, so the text is copied into label before properties is
      // released.
      if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
      if (g_variant_lookup(properties, "type", "&s", &text)) {
        entry.separator = std::string(text) == "separator";
      }
      gboolean enabled = TRUE;
      if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
      entries.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  // Sends "clicked" to the menu entry with that label, as a tray host does when the user picks it.
  bool click(const RegisteredItem& item, const std::string& label) {
    // Reads the menu afresh and clicks the first entry whose label matches; gives false when no
    // entry matches or the Event call fails.
    for (const ExportedMenuEntry& entry : menu(item)) {
      if (entry.label != label) continue;
      const std::string menu_path = string_property(item, "Menu");
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply == nullptr) return false;
      g_variant_unref(reply);
      return true;
    }
    return false;
  }

 private:
  static constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

  // Runs on the loop thread. A refused call is answered with an error before the service is read,
  // so items_ stays as it was. Every other method, RegisterStatusNotifierHost included, gets an
  // empty reply.
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<TrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      {
        std::lock_guard lock(host->mutex_);
        // With refuse_registrations(2), the first two calls fail and the third is taken in.
        if (host->refusals_left_ > 0) {
          --host->refusals_left_;
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.DBus.Error.Failed", "not now");
          return;
        }
      }
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      RegisteredItem item;
      // An item names either its object path on the sender's connection or a bus name.
      if (service[0] == '/') {
        item = {sender, service};
      } else {
        item = {service, "/StatusNotifierItem"};
      }
      // Taken again after the refusal check, since reading the argument needs no lock.
      std::lock_guard lock(host->mutex_);
      host->items_.push_back(item);
      // Wakes wait_for_item.
      host->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Runs on the loop thread. Any property other than the two named ones is answered with the item
  // list, each entry being the bus name followed by the path, such as ":1.5/StatusNotifierItem".
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer data) {
    auto* host = static_cast<TrayHost*>(data);
    const std::string property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    // Locked because wait_for_item reads items_ from a test thread.
    std::lock_guard lock(host->mutex_);
    for (const RegisteredItem& item : host->items_) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&builder);
  }

  // The context that every D-Bus callback of this host is dispatched on.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  // Guards items_ and refusals_left_, which the loop thread and test threads share.
  std::mutex mutex_;
  // Notified each time an item is added, for wait_for_item.
  std::condition_variable changed_;
  // In registration order; nothing removes duplicates.
  std::vector<RegisteredItem> items_;
  int refusals_left_ = 0;
};

}  // namespace halvane::testing
