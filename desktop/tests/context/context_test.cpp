// The whole context as the program hands it to the shell.
#include "context/context.hpp"

#include <gtest/gtest.h>

#include "config/compiled_config.hpp"
#include "context/embedded_page.hpp"
#include "shell/builtins.hpp"

namespace halvane_app::context {
namespace {

TEST(AppContext, PutsEveryCompiledInPartTogetherOnTheContextThread) {
  auto context = create_app_context(embedded_page());
  ASSERT_TRUE(context) << context.error();

  EXPECT_EQ(context->config.product_name, "Halvane");
  EXPECT_EQ(context->package.version.major, 1u);
  EXPECT_FALSE(context->app_icon);

  // The window icon is lent from the program's read-only data, not copied.
  const auto& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), config::window_icon_rgba().data());

  ASSERT_TRUE(context->permissions);
  EXPECT_EQ(context->permissions->allowed_commands().size(), 113u);
  EXPECT_TRUE(context->permissions->allows("event:listen", {"main", "main", true, ""}));
  EXPECT_FALSE(context->permissions->allows("window:set_title", {"main", "main", true, ""}));

  ASSERT_TRUE(context->assets);
  const auto page = context->assets->serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_TRUE(page->content_security_policy->starts_with(context->config.content_security_policy +
                                                         "; script-src 'self' 'sha256-"));
}

}  // namespace
}  // namespace halvane_app::context

namespace halvane_app::context {
namespace {

// The shell answers built-ins by name and the compiled-in table grants them by name: a name the
// two spell differently would be granted but never carried out, or carried out but refused.
TEST(AppContext, GrantsEveryBuiltInTheShellCarriesOut) {
  auto context = create_app_context(embedded_page());
  ASSERT_TRUE(context) << context.error();
  const halvane::shell::CallOrigin main_page{"main", "main", true, "halvane://localhost/"};

  std::vector<std::string_view> carried_out = halvane::shell::core_builtin_commands();
  for (std::string_view page_uses : {"opener:open_url", "autostart:enable", "autostart:disable",
                                     "autostart:is_enabled"}) {
    carried_out.push_back(page_uses);
  }
  for (std::string_view name : carried_out) {
    EXPECT_TRUE(context->permissions->allows(name, main_page)) << name;
  }
}

}  // namespace
}  // namespace halvane_app::context
