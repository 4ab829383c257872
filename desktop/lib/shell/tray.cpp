// Tray icons over Ayatana AppIndicator. Everything that touches GTK or the indicator runs on the
// main thread: handles cross to it through App::run_on_main_and_wait.
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "shell/tray_folders.hpp"
#include "shell/tray_registry.hpp"

namespace halvane::shell {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string error_text(GError* error, std::string_view otherwise) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(otherwise);
}

bool picture_is_whole(const Picture& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.rgba.size() ==
             static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

// Icon names may hold letters, digits, '-' and '_'; anything else in an id becomes '_'.
std::string name_part(std::string_view id) {
  std::string part(id);
  for (char& c : part) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return part;
}

// The name a StatusNotifier tray host owns on the session bus.
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
// How often, and how many times, icons the host hasn't taken in are rebuilt.
constexpr guint kRecheckSeconds = 3;
constexpr int kRechecks = 5;

std::string closed_text() {
  return "the application has ended";
}
std::string unknown_icon_text(std::string_view id) {
  return "no tray icon `" + std::string(id) + "`";
}

}  // namespace

Result<OwnedPicture> decode_png(std::span<const std::uint8_t> png) {
  GError* raw_error = nullptr;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw_error));
  ErrorPtr error(raw_error);
  if (!loader) return fail("no PNG loader: " + error_text(error.get(), "unknown"));
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error);
  error.reset(raw_error);
  raw_error = nullptr;
  // Closing is needed either way; its own error only counts when writing went well.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  if (written) error.reset(raw_error);
  if (!written || !closed) return fail("not a PNG picture: " + error_text(error.get(), "unknown"));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (decoded == nullptr) return fail("not a PNG picture: nothing decoded");

  GPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
      gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return fail("the PNG picture has no 8-bit RGBA form");
  }
  OwnedPicture picture;
  picture.width = gdk_pixbuf_get_width(rgba.get());
  picture.height = gdk_pixbuf_get_height(rgba.get());
  const auto row_bytes = static_cast<std::size_t>(picture.width) * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  picture.rgba.reserve(row_bytes * static_cast<std::size_t>(picture.height));
  for (int row = 0; row < picture.height; ++row) {
    const guint8* start = pixels + static_cast<std::size_t>(row) * stride;
    picture.rgba.insert(picture.rgba.end(), start, start + row_bytes);
  }
  return picture;
}

// ---- the icons, on the main thread ----

struct TrayItemTarget;

struct TrayIconEntry {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // a reference of our own
  std::vector<std::pair<std::string, GtkWidget*>> items;
  TrayMenuHandler handler;

  OwnedPicture picture;
  std::string tooltip;
  std::vector<TrayMenuEntry> entries;
  std::string icon_file;
  bool shown = false;

  GtkWidget* item(std::string_view item_id) const {
    for (const auto& [id_of, widget] : items) {
      if (id_of == item_id) return widget;
    }
    return nullptr;
  }
};

struct TrayRegistry::Icons {
  std::weak_ptr<App> app;
  GPtr<GDBusConnection> session_bus;  // held while icons exist; null without a bus
  guint watcher_watch = 0;            // our own watch on the tray host's name
  bool watcher_present = false;
  guint recheck_source = 0;
  int rechecks_left = 0;
  std::string identifier;        // the application's, for the indicators' ids
  std::filesystem::path folder;  // the private icon folder, made on first need
  std::uint64_t files_written = 0;
  std::vector<std::unique_ptr<TrayIconEntry>> list;

  TrayIconEntry* find(std::string_view id) const {
    for (const auto& entry : list) {
      if (entry->id == id) return entry.get();
    }
    return nullptr;
  }

  Result<void> make_folder() {
    if (!folder.empty()) return {};
    GError* raw_error = nullptr;
    gchar* made = g_dir_make_tmp(tray_folder_template().c_str(), &raw_error);  // mode 0700
    ErrorPtr error(raw_error);
    if (made == nullptr) {
      return fail("cannot make the tray icon folder: " + error_text(error.get(), "unknown"));
    }
    folder = made;
    g_free(made);
    return {};
  }

  // Writes the picture under a name not used before, so that tray hosts, which cache by name,
  // load it afresh; the file it replaces is removed once the indicator points at the new one.
  Result<std::string> write_picture(const TrayIconEntry& entry, const Picture& picture) {
    if (auto made = make_folder(); !made) return fail(made.error());
    const std::string name =
        "halvane-" + name_part(entry.id) + "-" + std::to_string(++files_written);
    const std::filesystem::path file = folder / (name + ".png");
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                    8, picture.width, picture.height,
                                                    picture.width * 4, nullptr, nullptr));
    if (!pixbuf) return fail("the picture could not be made into an image");
    GError* raw_error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr);
    ErrorPtr error(raw_error);
    if (!saved) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      return fail("cannot write the tray picture: " + error_text(error.get(), "unknown"));
    }
    return file.string();
  }

  // The indicator looks the bus up asynchronously and can miss a tray host that is there already
  // when the bus arrives after the host's name: connected first, the bus is there sooner. The
  // indicator's own look-up still races its watch on the host's name, and when the name wins it
  // never registers; so we watch the name too and, while the host is there, rebuild the icons
  // that it hasn't taken in after a while.
  void connect_session_bus();

  // Called while the tray host is there: looks again in a few seconds, a few times at most.
  void schedule_rechecks();
  void stop_rechecks() {
    if (recheck_source != 0) g_source_remove(recheck_source);
    recheck_source = 0;
    rechecks_left = 0;
  }

  void close_all() {
    stop_rechecks();
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    watcher_watch = 0;
    for (auto& entry : list) {
      if (entry->indicator != nullptr) {
        g_signal_handlers_disconnect_by_data(entry->indicator, entry.get());
        // Dropping the indicator takes it off the bus and out of the tray host.
        g_object_unref(entry->indicator);
      }
      gtk_widget_destroy(entry->menu);  // frees the items' targets too
      g_object_unref(entry->menu);
    }
    list.clear();
    session_bus.reset();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      folder.clear();
    }
  }
};

// What a menu item's activation needs to find its icon again; freed with the item's handler.
struct TrayItemTarget {
  TrayRegistry::Icons* icons;
  std::string icon_id;
  std::string item_id;
};

namespace {

void on_item_activated(GtkMenuItem*, gpointer data) {
  const auto* target = static_cast<const TrayItemTarget*>(data);
  TrayIconEntry* entry = target->icons->find(target->icon_id);
  auto app = target->icons->app.lock();
  if (entry == nullptr || !entry->handler || !app) return;
  // A copy: the handler may do anything, including things that touch the entry.
  const TrayMenuHandler handler = entry->handler;
  handler(*app, TrayMenuEvent{target->item_id});
}

void free_item_target(gpointer data, GClosure*) {
  std::unique_ptr<TrayItemTarget> owned(static_cast<TrayItemTarget*>(data));
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<TrayIconEntry*>(data)->shown = connected != FALSE;
}

// (Re)builds the entry's indicator from what the entry holds. A rebuilt one replaces the old on
// the bus under the same id; the menu is the entry's and stays.
bool attach_indicator(TrayRegistry::Icons& icons, TrayIconEntry& entry) {
  if (entry.indicator != nullptr) {
    g_signal_handlers_disconnect_by_data(entry.indicator, &entry);
    // An indicator that lost the race keeps a reference to itself that nothing will drop:
    // disposing it takes it off the bus all the same, so the new one can have its path.
    g_object_run_dispose(G_OBJECT(entry.indicator));
    g_object_unref(entry.indicator);
    entry.indicator = nullptr;
    entry.shown = false;
  }
  const std::string indicator_id = icons.identifier.empty()
                                       ? name_part(entry.id)
                                       : name_part(icons.identifier) + "-" + name_part(entry.id);
  // The picture goes by its full path, with no icon theme path: the indicator's fallback (for
  // hosts without the protocol) reads past the end of the theme's search path when it is given
  // one that the theme doesn't list.
  entry.indicator = app_indicator_new(indicator_id.c_str(), entry.icon_file.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (entry.indicator == nullptr) return false;
  g_signal_connect(entry.indicator, "connection-changed", G_CALLBACK(on_connection_changed),
                   &entry);
  app_indicator_set_icon_full(entry.indicator, entry.icon_file.c_str(), entry.tooltip.c_str());
  app_indicator_set_title(entry.indicator, entry.tooltip.c_str());
  app_indicator_set_menu(entry.indicator, GTK_MENU(entry.menu));
  app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

Result<void> check_options(const TrayIconOptions& options) {
  if (options.id.empty()) return fail("a tray icon needs an id");
  if (!picture_is_whole(options.picture.view())) {
    return fail("the tray picture's bytes do not match its size");
  }
  std::set<std::string, std::less<>> ids;
  for (const TrayMenuEntry& line : options.menu) {
    const auto* item = std::get_if<TrayMenuItem>(&line);
    if (item == nullptr) continue;
    if (item->id.empty()) return fail("a tray menu item needs an id");
    if (!ids.insert(item->id).second) {
      return fail("two tray menu items have the id `" + item->id + "`");
    }
  }
  return {};
}

// Builds the icon's menu and indicator; on the main thread.
Result<void> add_icon(TrayRegistry::Icons& icons, TrayIconOptions options) {
  if (icons.find(options.id) != nullptr) {
    return fail("a tray icon with the id `" + options.id + "` exists already");
  }
  icons.connect_session_bus();
  auto entry = std::make_unique<TrayIconEntry>();
  entry->id = options.id;
  auto written = icons.write_picture(*entry, options.picture.view());
  if (!written) return fail(std::move(written).error());
  entry->icon_file = std::move(*written);

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  entry->menu = menu;
  for (const TrayMenuEntry& line : options.menu) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<TrayMenuItem>(&line)) {
      widget = gtk_menu_item_new_with_label(item->label.c_str());
      auto target = std::make_unique<TrayItemTarget>(TrayItemTarget{&icons, entry->id, item->id});
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activated), target.release(),
                            free_item_target, GConnectFlags{});
      entry->items.emplace_back(item->id, widget);
    } else {
      widget = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  entry->tooltip = std::move(options.tooltip);
  if (!attach_indicator(icons, *entry)) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    std::error_code ignored;
    std::filesystem::remove(entry->icon_file, ignored);
    return fail("cannot create the tray icon `" + entry->id + "`");
  }
  entry->handler = std::move(options.on_menu_event);
  entry->picture = std::move(options.picture);
  entry->entries = std::move(options.menu);
  icons.list.push_back(std::move(entry));
  if (icons.watcher_present) icons.schedule_rechecks();
  return {};
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* icons = static_cast<TrayRegistry::Icons*>(data);
  icons->watcher_present = true;
  icons->schedule_rechecks();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* icons = static_cast<TrayRegistry::Icons*>(data);
  icons->watcher_present = false;
  icons->stop_rechecks();
}

gboolean on_recheck(gpointer data) {
  auto* icons = static_cast<TrayRegistry::Icons*>(data);
  bool waiting = false;
  for (const auto& entry : icons->list) {
    if (entry->shown) continue;
    waiting = true;
    attach_indicator(*icons, *entry);
  }
  if (waiting && --icons->rechecks_left > 0) return G_SOURCE_CONTINUE;
  icons->recheck_source = 0;
  icons->rechecks_left = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

void TrayRegistry::Icons::connect_session_bus() {
  if (session_bus) return;
  GError* raw_error = nullptr;
  session_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);  // no bus: no tray host either; the icon is made all the same
  if (!session_bus) return;
  watcher_watch = g_bus_watch_name_on_connection(session_bus.get(), kTrayHostName,
                                                 G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                 on_watcher_vanished, this, nullptr);
}

void TrayRegistry::Icons::schedule_rechecks() {
  rechecks_left = kRechecks;
  if (recheck_source == 0)
    recheck_source = g_timeout_add_seconds(kRecheckSeconds, on_recheck, this);
}

namespace {}  // namespace

// ---- the registry ----

TrayRegistry::TrayRegistry(std::weak_ptr<App> app)
    : app_(std::move(app)), icons_(std::make_unique<Icons>()) {
  icons_->app = app_;
  // Before this run makes its own: the folders of earlier runs that were killed.
  remove_abandoned_tray_folders(g_get_tmp_dir());
}

TrayRegistry::~TrayRegistry() {
  close();
}

void TrayRegistry::close() {
  if (!icons_) return;
  icons_->close_all();
  icons_.reset();
}

// ---- handles ----

namespace {

class ShellTrayIcon : public TrayIcon {
 public:
  ShellTrayIcon(std::shared_ptr<TrayRegistry> registry, std::string id)
      : registry_(std::move(registry)), id_(std::move(id)) {}

  const std::string& id() const override { return id_; }

  Result<void> set_picture(const Picture& picture) override {
    if (!picture_is_whole(picture)) return fail("the tray picture's bytes do not match its size");
    return on_entry([&](TrayRegistry::Icons& icons, TrayIconEntry& entry) -> Result<void> {
      if (entry.picture.width == picture.width && entry.picture.height == picture.height &&
          std::ranges::equal(entry.picture.rgba, picture.rgba)) {
        return {};  // the same pixels: the file shown already holds them
      }
      auto written = icons.write_picture(entry, picture);
      if (!written) return fail(std::move(written).error());
      const std::string old_file = entry.icon_file;
      entry.icon_file = std::move(*written);
      app_indicator_set_icon_full(entry.indicator, entry.icon_file.c_str(), entry.tooltip.c_str());
      std::error_code ignored;
      std::filesystem::remove(old_file, ignored);
      entry.picture =
          OwnedPicture{picture.width, picture.height,
                       std::vector<std::uint8_t>(picture.rgba.begin(), picture.rgba.end())};
      return {};
    });
  }

  Result<void> set_tooltip(std::string_view tooltip) override {
    return on_entry([&](TrayRegistry::Icons&, TrayIconEntry& entry) -> Result<void> {
      if (entry.tooltip == tooltip) return {};  // shown already; tray hosts need no new signal
      entry.tooltip = std::string(tooltip);
      app_indicator_set_title(entry.indicator, entry.tooltip.c_str());
      app_indicator_set_icon_full(entry.indicator, entry.icon_file.c_str(), entry.tooltip.c_str());
      return {};
    });
  }

  Result<TrayIconState> state() override {
    TrayIconState state;
    auto read = on_entry([&](TrayRegistry::Icons&, TrayIconEntry& entry) -> Result<void> {
      state = TrayIconState{entry.id,      entry.picture,   entry.tooltip,
                            entry.entries, entry.icon_file, entry.shown};
      return {};
    });
    if (!read) return fail(std::move(read).error());
    return state;
  }

  Result<void> choose(std::string_view item_id) override {
    return on_entry([&](TrayRegistry::Icons& icons, TrayIconEntry& entry) -> Result<void> {
      if (entry.item(item_id) == nullptr) {
        return fail("the tray icon `" + id_ + "` has no item `" + std::string(item_id) + "`");
      }
      auto app = icons.app.lock();
      if (!app) return fail(closed_text());
      // Activated from the loop, as a click would be, after the caller has its answer.
      app->run_on_main([registry = registry_, icon = id_, item = std::string(item_id)] {
        TrayRegistry::Icons* live = registry->icons();
        TrayIconEntry* still = live != nullptr ? live->find(icon) : nullptr;
        GtkWidget* widget = still != nullptr ? still->item(item) : nullptr;
        if (widget != nullptr) gtk_menu_item_activate(GTK_MENU_ITEM(widget));
      });
      return {};
    });
  }

 private:
  template <class Work>
  Result<void> on_entry(Work work) {
    auto app = registry_->app();
    if (!app) return fail(closed_text());
    Result<void> outcome = fail(closed_text());
    auto ran = app->run_on_main_and_wait([&] {
      TrayRegistry::Icons* icons = registry_->icons();
      if (icons == nullptr) return;
      TrayIconEntry* entry = icons->find(id_);
      outcome = entry != nullptr ? work(*icons, *entry) : fail(unknown_icon_text(id_));
    });
    if (!ran) return ran;
    return outcome;
  }

  std::shared_ptr<TrayRegistry> registry_;
  std::string id_;
};

Result<std::shared_ptr<TrayRegistry>> registry_of(App& app) {
  auto managed = app.managed();
  auto registry = managed ? managed->get<TrayRegistry>() : nullptr;
  if (!registry) return fail("this application has no tray service");
  return registry;
}

}  // namespace

Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, TrayIconOptions options) {
  if (auto checked = check_options(options); !checked) return fail(checked.error());
  auto registry = registry_of(app);
  if (!registry) return fail(std::move(registry).error());
  const std::string id = options.id;
  Result<void> outcome = fail(closed_text());
  auto ran = app.run_on_main_and_wait([&] {
    TrayRegistry::Icons* icons = (*registry)->icons();
    if (icons == nullptr) return;
    if (icons->identifier.empty()) icons->identifier = app.config().identifier;
    outcome = add_icon(*icons, std::move(options));
  });
  if (!ran) return fail(ran.error());
  if (!outcome) return fail(outcome.error());
  return std::shared_ptr<TrayIcon>(std::make_shared<ShellTrayIcon>(*registry, id));
}

std::shared_ptr<TrayIcon> tray_icon(App& app, std::string_view id) {
  auto registry = registry_of(app);
  if (!registry) return nullptr;
  bool exists = false;
  auto ran = app.run_on_main_and_wait([&] {
    TrayRegistry::Icons* icons = (*registry)->icons();
    exists = icons != nullptr && icons->find(id) != nullptr;
  });
  if (!ran || !exists) return nullptr;
  return std::make_shared<ShellTrayIcon>(*registry, std::string(id));
}

}  // namespace halvane::shell
