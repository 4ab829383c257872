// The shell's tray icons under a private X server and a private session bus: with no tray host
// (the icon keeps its state and start-up goes on), and with a tray host that takes the icon in,
// reads its title and menu and clicks an item over D-Bus.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "fakes.hpp"
#include "gui_environment.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::Result;
using halvane::shell::App;
using halvane::shell::AppContext;
using halvane::shell::Application;
using halvane::shell::OwnedPicture;
using halvane::shell::TrayIconOptions;
using halvane::shell::TrayMenuEntry;
using halvane::shell::TrayMenuEvent;
using halvane::shell::TrayMenuItem;
using halvane::shell::TrayMenuSeparator;
using halvane::testing::TrayHost;

OwnedPicture filled(int width, int height, std::array<std::uint8_t, 4> rgba) {
  OwnedPicture picture{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    picture.rgba.insert(picture.rgba.end(), rgba.begin(), rgba.end());
  return picture;
}

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An application without windows: the tray is all there is.
AppContext windowless_context() {
  return halvane::shell::testing::small_test_context(false);
}

const std::vector<TrayMenuEntry> kMenu = {TrayMenuItem{"first", "Premier choix"},
                                          TrayMenuSeparator{},
                                          TrayMenuItem{"second", "Deuxi\u00e8me_choix"}};

TrayIconOptions icon_options(std::function<void(App&, const TrayMenuEvent&)> handler) {
  return {"main", filled(4, 4, {0x66, 0x66, 0x66, 0xFF}), "Halvane Desktop", kMenu,
          std::move(handler)};
}

using TrayIconTest = halvane::testing::GuiTest;

// Runs `body` on a thread of its own once the loop is ready, then ends the application.
int run_with(Application& application, std::function<void(App&)> setup_on_main,
             std::function<void(App&)> body) {
  std::thread worker;
  application.setup([&](App& app) -> Result<void> {
    setup_on_main(app);
    worker = std::thread([&app, body] {
      body(app);
      app.exit(0);
    });
    return {};
  });
  auto code = application.run(windowless_context());
  if (worker.joinable()) worker.join();
  EXPECT_TRUE(code) << (code ? "" : code.error());
  return code ? *code : -1;
}

// The menu items chosen, as the icon's handler heard them, and whether it heard them on the thread
// that made this (the loop's).
class ChosenItems {
 public:
  std::function<void(App&, const TrayMenuEvent&)> handler() {
    return [this](App&, const TrayMenuEvent& event) {
      std::lock_guard lock(mutex_);
      ids_.push_back(event.id);
      heard_on_main_ = std::this_thread::get_id() == main_thread_;
    };
  }
  void wait_for_one() {
    halvane::testing::eventually_true([&] {
      std::lock_guard lock(mutex_);
      return !ids_.empty();
    });
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  bool heard_on_main() {
    std::lock_guard lock(mutex_);
    return heard_on_main_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;
  bool heard_on_main_ = false;
  const std::thread::id main_thread_ = std::this_thread::get_id();
};

// The icon learns it is shown when the host's answer comes back, just after the host has it.
bool becomes_shown(halvane::shell::TrayIcon& icon) {
  return halvane::testing::eventually_true([&] {
    auto now = icon.state();
    return now && now->shown;
  });
}

TEST_F(TrayIconTest, WithoutATrayHostTheIconKeepsItsStateAndChangesFromAnyThread) {
  ChosenItems chosen;
  fs::path folder;

  Application application;
  const int code = run_with(
      application,
      [&](App& app) {
        auto made = halvane::shell::create_tray_icon(app, icon_options(chosen.handler()));
        ASSERT_TRUE(made) << made.error();
        // An id is taken once; menu ids are needed and unique.
        EXPECT_FALSE(halvane::shell::create_tray_icon(app, icon_options({})));
        auto nameless = icon_options({});
        nameless.id = "other";
        nameless.menu = {TrayMenuItem{"", "No id"}};
        EXPECT_FALSE(halvane::shell::create_tray_icon(app, std::move(nameless)));
        auto repeated = icon_options({});
        repeated.id = "other";
        repeated.menu = {TrayMenuItem{"a", "A"}, TrayMenuItem{"a", "A again"}};
        EXPECT_FALSE(halvane::shell::create_tray_icon(app, std::move(repeated)));
        auto mismatched = icon_options({});
        mismatched.id = "other";
        mismatched.picture.rgba.pop_back();
        EXPECT_FALSE(halvane::shell::create_tray_icon(app, std::move(mismatched)));
      },
      [&](App& app) {
        EXPECT_EQ(halvane::shell::tray_icon(app, "other"), nullptr);
        auto icon = halvane::shell::tray_icon(app, "main");
        ASSERT_NE(icon, nullptr);

        auto before = icon->state();
        ASSERT_TRUE(before) << before.error();
        EXPECT_EQ(before->tooltip, "Halvane Desktop");
        EXPECT_EQ(before->menu, kMenu);
        EXPECT_FALSE(before->shown);
        EXPECT_EQ(before->picture, filled(4, 4, {0x66, 0x66, 0x66, 0xFF}));
        // The file the host would be told about holds the same pixels, in a folder of our own.
        folder = fs::path(before->icon_file).parent_path();
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        auto on_disk = halvane::shell::decode_png(file_bytes(before->icon_file));
        ASSERT_TRUE(on_disk) << on_disk.error();
        EXPECT_EQ(*on_disk, before->picture);

        const OwnedPicture green = filled(4, 4, {0x00, 0xFF, 0x88, 0xFF});
        EXPECT_TRUE(icon->set_picture(green.view()));
        EXPECT_TRUE(icon->set_tooltip("Halvane \u2014 Prot\u00e9g\u00e9"));
        auto after = icon->state();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->picture, green);
        EXPECT_EQ(after->tooltip, "Halvane \u2014 Prot\u00e9g\u00e9");
        EXPECT_NE(after->icon_file, before->icon_file);
        EXPECT_FALSE(fs::exists(before->icon_file));
        EXPECT_EQ(halvane::shell::decode_png(file_bytes(after->icon_file)).value(), green);
        // The same picture again keeps the file.
        EXPECT_TRUE(icon->set_picture(green.view()));
        EXPECT_EQ(icon->state()->icon_file, after->icon_file);
        const std::uint8_t short_bytes[3] = {1, 2, 3};
        EXPECT_FALSE(icon->set_picture(halvane::shell::Picture{4, 4, short_bytes}));

        EXPECT_FALSE(icon->choose("nothing"));
        EXPECT_TRUE(icon->choose("second"));
        chosen.wait_for_one();
      });

  EXPECT_EQ(code, 0);
  EXPECT_EQ(chosen.ids(), std::vector<std::string>{"second"});
  EXPECT_TRUE(chosen.heard_on_main());
  // Nothing is left on disk once the loop has ended.
  EXPECT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TrayIconTest, ATrayHostShowsTheTooltipAsTitleAndClicksReachTheHandler) {
  TrayHost host(halvane::testing::GuiEnvironment::get().bus().address());
  ChosenItems chosen;
  std::shared_ptr<halvane::shell::TrayIcon> handle;

  Application application;
  const int code = run_with(
      application,
      [&](App& app) {
        auto made = halvane::shell::create_tray_icon(app, icon_options(chosen.handler()));
        ASSERT_TRUE(made) << made.error();
        handle = *made;
      },
      [&](App& app) {
        auto item = host.wait_for_item(halvane::testing::kGuiPatience);
        ASSERT_TRUE(item) << "the icon never registered with the tray host";
        EXPECT_EQ(host.string_property(*item, "Title"), "Halvane Desktop");
        EXPECT_EQ(host.string_property(*item, "Status"), "Active");
        auto icon = halvane::shell::tray_icon(app, "main");
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(becomes_shown(*icon));
        auto state = icon->state();
        ASSERT_TRUE(state);
        // The host is given the picture's file.
        EXPECT_EQ(host.string_property(*item, "IconName"), state->icon_file);

        const auto menu = host.menu(*item);
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].label, "Premier choix");
        EXPECT_TRUE(menu[1].separator);
        EXPECT_TRUE(menu[2].enabled);

        EXPECT_TRUE(handle->set_tooltip("Halvane \u2014 D\u00e9marrage\u2026"));
        EXPECT_EQ(host.string_property(*item, "Title"), "Halvane \u2014 D\u00e9marrage\u2026");

        EXPECT_TRUE(host.click(*item, menu[0].label));
        chosen.wait_for_one();
      });

  EXPECT_EQ(code, 0);
  EXPECT_EQ(chosen.ids(), std::vector<std::string>{"first"});
  // The handle outlives the loop, but nothing can be changed any more.
  EXPECT_FALSE(handle->set_tooltip("late"));
  EXPECT_FALSE(handle->state());
}

TEST_F(TrayIconTest, AnIconTheHostDidNotTakeInIsOfferedAgain) {
  TrayHost host(halvane::testing::GuiEnvironment::get().bus().address());
  host.refuse_registrations(1);
  ChosenItems chosen;

  Application application;
  const int code = run_with(
      application,
      [&](App& app) {
        auto made = halvane::shell::create_tray_icon(app, icon_options(chosen.handler()));
        ASSERT_TRUE(made) << made.error();
      },
      [&](App& app) {
        auto item = host.wait_for_item(halvane::testing::kGuiPatience);
        ASSERT_TRUE(item) << "the icon was not offered again after the host refused it";
        EXPECT_EQ(host.refusals_left(), 0);
        EXPECT_EQ(host.string_property(*item, "Title"), "Halvane Desktop");
        auto icon = halvane::shell::tray_icon(app, "main");
        ASSERT_NE(icon, nullptr);
        EXPECT_TRUE(becomes_shown(*icon));
        // The rebuilt icon has the same menu, and its clicks still reach the handler.
        const auto menu = host.menu(*item);
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_TRUE(host.click(*item, menu[2].label));
        chosen.wait_for_one();
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(chosen.ids(), std::vector<std::string>{"second"});
}

TEST(DecodePng, DecodesToRgbaAndRefusesWhatIsNoPng) {
  // A 3 by 2 picture without transparency, written by the system's own PNG writer.
  const guint8 rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, 3, 2, 9, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);

  auto decoded = halvane::shell::decode_png(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 2);
  EXPECT_EQ(decoded->rgba,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                       1,   2, 3, 255, 4, 5,   6, 255, 7, 8, 9,   255}));

  const std::vector<std::uint8_t> truncated(png.begin(),
                                            png.begin() + static_cast<long>(png.size() / 2));
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (const auto& bytes : {truncated, garbage, std::vector<std::uint8_t>{}}) {
    auto refused = halvane::shell::decode_png(bytes);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("not a PNG picture: ")) << refused.error();
  }
}

}  // namespace
