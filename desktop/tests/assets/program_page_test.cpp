// The program's own embedded page (the web build, or the fallback page when it wasn't built).
#include <gtest/gtest.h>

#include <set>

#include "assets/embedded_assets.hpp"
#include "context/embedded_page.hpp"
#include "support.hpp"

namespace halvane::assets {
namespace {

// This policy has no script-src, so a new one is appended at the end, as the expected value below
// is built.
constexpr std::string_view kConfiguredPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://**.**.**.**";

TEST(ProgramPage, EveryScriptHashIsRecomputedFromItsFile) {
  const EmbeddedAssets assets(halvane_app::context::embedded_page(),
                              std::string(kConfiguredPolicy));
  std::set<std::string> recomputed;
  std::size_t files = 0;
  assets.for_each([&](std::string_view key, const Bytes& bytes) {
    ++files;
    if (key.ends_with(".js")) recomputed.insert(testing::sha256_source(bytes));
  });
  EXPECT_EQ(files, assets.table().entries.size());  // every stored stream decompresses
  const std::set<std::string> table(assets.table().script_hashes.begin(),
                                    assets.table().script_hashes.end());
  EXPECT_EQ(table, recomputed);
  // Equal sizes of the set and the list mean the table holds no hash twice.
  EXPECT_EQ(table.size(), assets.table().script_hashes.size());
  // Either embedded page carries at least one script.
  EXPECT_FALSE(table.empty());
}

TEST(ProgramPage, TheStartPageGoesOutWithSelfAndEveryScriptHash) {
  const EmbeddedAssets assets(halvane_app::context::embedded_page(),
                              std::string(kConfiguredPolicy));
  const auto page = assets.serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  // The expected policy is the configured text, then "script-src 'self'", then every hash in the
  // order hashes_of gives them.
  std::string expected = std::string(kConfiguredPolicy) + "; script-src 'self'";
  for (const auto& hash : assets.hashes_of("/index.html")) expected += " " + hash;
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy, expected);
  // The start page adds no inline-script hash beyond the files' own, unlike the fixture page.
  EXPECT_EQ(assets.hashes_of("/index.html").size(), assets.table().script_hashes.size());
}

}  // namespace
}  // namespace halvane::assets
