// The pages' content security policy and the script hashes that go into it.
#include <gtest/gtest.h>

#include <algorithm>

#include "assets/embedded_assets.hpp"
#include "assets/page_policy.hpp"
#include "support.hpp"

namespace halvane::assets {
namespace {

const std::string kHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
const std::string kOtherHash = "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='";

struct PolicyCase {
  std::string configured;
  std::vector<std::string> hashes;
  std::string expected;
};

TEST(PagePolicy, JoinsSelfAndTheHashesToScriptSrc) {
  const PolicyCase cases[] = {
      // No script-src: one is made at the end.
      {"default-src 'self'; style-src 'self' 'unsafe-inline'",
       {kHash, kOtherHash},
       "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " + kHash + " " +
           kOtherHash},
      {"", {kHash}, "script-src 'self' " + kHash},
      {"", {}, "script-src 'self'"},
      // An existing script-src keeps its place and sources; 'self' isn't added twice.
      {"script-src 'self' https://cdn.example; img-src data:",
       {kHash},
       "script-src 'self' https://cdn.example " + kHash + "; img-src data:"},
      {"script-src https://cdn.example", {kHash}, "script-src https://cdn.example 'self' " + kHash},
      // Names and keywords are not case-sensitive.
      {"SCRIPT-SRC 'SELF'", {kHash}, "SCRIPT-SRC 'SELF' " + kHash},
      // Blanks are tidied and empty directives dropped; a hash given twice goes in once.
      {"  default-src   'self' ;; \t",
       {kHash, kHash},
       "default-src 'self'; script-src 'self' " + kHash},
      {"script-src 'self' " + kHash, {kHash}, "script-src 'self' " + kHash},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_policy(c.configured, c.hashes), c.expected) << c.configured;
  }
}

TEST(PagePolicy, ScriptHashesMatchTheFilesAndPagesAddTheirInlineScripts) {
  const EmbeddedAssets assets(testing::fixture_page(), "default-src 'self'");

  // Recomputed here from every decompressed ".js" file, independently of the build tool.
  std::vector<std::string> recomputed;
  assets.for_each([&](std::string_view key, const Bytes& bytes) {
    if (key.ends_with(".js")) recomputed.push_back(testing::sha256_source(bytes));
  });
  std::vector<std::string> table(assets.table().script_hashes.begin(),
                                 assets.table().script_hashes.end());
  std::sort(recomputed.begin(), recomputed.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, recomputed);
  ASSERT_EQ(table.size(), 2u);
  for (const auto& hash : table) EXPECT_EQ(hash.size(), 53u);

  // The start page has one inline script (the one in a comment doesn't count); other pages none.
  const std::string inline_script = "window.inlineRan = true;";
  auto with_inline = assets.hashes_of("/index.html");
  ASSERT_EQ(with_inline.size(), 3u);
  EXPECT_EQ(with_inline.back(), testing::sha256_source(inline_script));
  EXPECT_EQ(assets.hashes_of("/about.html").size(), 2u);
  EXPECT_EQ(assets.hashes_of("/no-such-page.html").size(), 2u);

  EXPECT_EQ(*assets.serve("/")->content_security_policy, "default-src 'self'; script-src 'self' " +
                                                             with_inline[0] + " " + with_inline[1] +
                                                             " " + with_inline[2]);
}

}  // namespace
}  // namespace halvane::assets
