// The embedded table answering requests: lookup and fallbacks, bodies, content types.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets/content_type.hpp"
#include "assets/embedded_assets.hpp"
#include "support.hpp"

namespace halvane::assets {
namespace {

using testing::fixture_page;

// The fixture's files with their bytes, keyed with a leading "/" like the table's keys; served and
// iterated bodies are checked against these.
const auto kFixtureFiles = testing::files_under(HALVANE_FIXTURE_PAGE);

// `request` is the path as asked, and `answered_by` is the key of the file expected to answer it.
struct RequestCase {
  std::string_view request;
  std::string_view answered_by;
};

// Lets gtest show just the quoted request when it names a failing parameter.
void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << '"' << c.request << '"';
}

class RequestLookup : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestLookup, AnswersWithTheExpectedFile) {
  const EmbeddedAssets assets(fixture_page(), "default-src 'self'");
  const auto served = assets.serve(GetParam().request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, GetParam().answered_by);
  // The body is checked against the file under the key that answered, so a wrong key would show up
  // here as well.
  EXPECT_EQ(served->body, kFixtureFiles.at(served->key));
}

// Trailing slashes are dropped, and a missing leading slash is added, so "" and "//" reach
// "/index.html". A bare name tries ".html" and then "/index.html", and anything still missing
// falls back to the start page.
INSTANTIATE_TEST_SUITE_P(
    TrailingSlashesAndFallbacks, RequestLookup,
    ::testing::Values(RequestCase{"/", "/index.html"}, RequestCase{"", "/index.html"},
                      RequestCase{"//", "/index.html"}, RequestCase{"/index.html", "/index.html"},
                      RequestCase{"/index.html/", "/index.html"},
                      RequestCase{"/assets/app-1.js", "/assets/app-1.js"},
                      RequestCase{"assets/style.css", "/assets/style.css"},
                      RequestCase{"/about", "/about.html"}, RequestCase{"/about/", "/about.html"},
                      RequestCase{"/docs", "/docs/index.html"},
                      RequestCase{"/docs/", "/docs/index.html"},
                      // No key "/assets": the start page answers.
                      RequestCase{"/assets", "/index.html"}, RequestCase{"/assets/", "/index.html"},
                      RequestCase{"/missing.png", "/index.html"},
                      // Keys are compared byte for byte.
                      RequestCase{"/ABOUT.html", "/index.html"},
                      RequestCase{"/Assets/app-1.js", "/index.html"},
                      RequestCase{"/assets/app-1.js ", "/index.html"}));

TEST(EmbeddedAssets, TellsOfEachFallbackOfALookup) {
  struct Case {
    std::string_view request;
    std::vector<std::string> fallbacks;  // "missing -> next"
  };
  // Trimming a slash is not reported. "/docs/" becomes "/docs", which misses and tries
  // "/docs.html", which misses in turn and reaches "/docs/index.html". "/" goes straight to the
  // start page with no report.
  const Case cases[] = {
      {"/", {}},
      {"/assets/app-1.js", {}},
      {"/about", {"/about -> /about.html"}},
      {"/docs/", {"/docs -> /docs.html", "/docs.html -> /docs/index.html"}},
      {"/assets",
       {"/assets -> /assets.html", "/assets.html -> /assets/index.html",
        "/assets/index.html -> /index.html"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> told;
    // A fresh EmbeddedAssets is built per case, so `told` holds only that case's reports.
    const EmbeddedAssets assets(fixture_page(), "",
                                [&](std::string_view missing, std::string_view next) {
                                  told.push_back(std::string(missing) + " -> " + std::string(next));
                                });
    ASSERT_TRUE(assets.serve(c.request)) << c.request;
    EXPECT_EQ(told, c.fallbacks) << c.request;
  }
}

TEST(EmbeddedAssets, GetFindsOnlyExactKeysAndDecompressesEachTime) {
  const EmbeddedAssets assets(fixture_page(), "");
  EXPECT_EQ(assets.get("/assets/style.css"), kFixtureFiles.at("/assets/style.css"));
  EXPECT_FALSE(assets.get("assets/style.css"));  // keys carry their leading "/"
  EXPECT_FALSE(assets.get("/about"));            // no fallbacks in get
  EXPECT_FALSE(assets.get("/"));
  auto first = assets.get("/index.html");
  auto second = assets.get("/index.html");
  ASSERT_TRUE(first && second);
  // Different buffer addresses show that each call decompresses anew instead of handing back a
  // cached copy.
  EXPECT_NE(first->data(), second->data());  // a fresh buffer for every request
  EXPECT_EQ(*first, *second);
}

TEST(EmbeddedAssets, IteratesEveryFileWithItsExactBytes) {
  const EmbeddedAssets assets(fixture_page(), "");
  std::map<std::string, std::vector<std::uint8_t>> seen;
  assets.for_each(
      [&](std::string_view key, const Bytes& bytes) { seen[std::string(key)] = bytes; });
  EXPECT_EQ(seen, kFixtureFiles);
  // The zero-length file is visited too, with an empty body.
  EXPECT_TRUE(seen.at("/assets/empty.txt").empty());
}

TEST(EmbeddedAssets, IdenticalFilesShareOneStoredBody) {
  const AssetTable table = fixture_page();
  const AssetEntry* logo = find_entry(table, "/assets/logo.png");
  const AssetEntry* favicon = find_entry(table, "/assets/favicon.png");
  ASSERT_TRUE(logo && favicon);
  // Logo and favicon have the same content, so both entries point at one StoredBody.
  EXPECT_EQ(logo->body, favicon->body);

  std::set<const StoredBody*> bodies;
  for (const auto& entry : table.entries) bodies.insert(entry.body);
  EXPECT_EQ(table.entries.size(), kFixtureFiles.size());
  // The fixture has exactly one duplicated pair, so there is one fewer distinct body than there
  // are files.
  EXPECT_EQ(bodies.size(), kFixtureFiles.size() - 1);
}

TEST(EmbeddedAssets, ADamagedStreamIsNotServed) {
  const AssetTable table = fixture_page();
  const StoredBody& good = *find_entry(table, "/index.html")->body;
  // Half the stream with the true size, then the full stream with the recorded size off by one
  // either way. Each must fail, because decompression checks both the stream and the recorded
  // length.
  const StoredBody cut{good.brotli.first(good.brotli.size() / 2), good.original_size};
  const StoredBody wrong_length{good.brotli, good.original_size - 1};
  const StoredBody longer_than_recorded{good.brotli, good.original_size + 1};
  EXPECT_TRUE(decompress(good));
  EXPECT_FALSE(decompress(cut));
  EXPECT_FALSE(decompress(wrong_length));
  EXPECT_FALSE(decompress(longer_than_recorded));
}

TEST(EmbeddedAssets, AnEmptyTableServesNothing) {
  // With no entries there isn't even a start page to fall back to.
  const EmbeddedAssets assets(AssetTable{}, "");
  EXPECT_FALSE(assets.serve("/"));
  EXPECT_FALSE(assets.get("/index.html"));
}

TEST(EmbeddedAssets, PagesCarryTheirPolicyAndOtherFilesNone) {
  const EmbeddedAssets assets(fixture_page(), "default-src 'self'");
  const auto page = assets.serve("/about");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->content_security_policy);
  // The policy is taken for the resolved key "/about.html", not for the request "/about".
  EXPECT_EQ(*page->content_security_policy, assets.policy_of("/about.html"));

  const auto script = assets.serve("/assets/app-1.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->content_security_policy);
}

TEST(ContentType, FollowsTheExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-CucDt7zc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-CcNCOj-P.css", "text/css; charset=utf-8"},
      {"/assets/favicon-Byyo5ttE.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/data.json", "application/json"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/fonts/a.woff", "font/woff"},
      {"/fonts/a.ttf", "font/ttf"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.png/file", "application/octet-stream"},
  };
  // Only the last extension counts ("/archive.tar.gz" is unknown) and it is matched regardless of
  // case. A leading-dot name or a dot in a directory gives no extension, so those get the
  // octet-stream default.
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace halvane::assets
