// The compiled-in application configuration, and the reader's refusals.
#include "context/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "config/compiled_config.hpp"

namespace halvane_app::context {
namespace {

// Reads the compiled-in configuration text that the program ships; each test starts from a fresh
// copy, and a refusal is reported with the reader's own message.
ApplicationSettings program_settings() {
  auto settings = parse_app_config(config::app_json());
  EXPECT_TRUE(settings) << settings.error();
  return std::move(settings).value();
}

// EVP_DecodeBlock writes three bytes for every four characters, so the buffer is sized text.size()
// / 4 * 3, and it counts each '=' of padding as a written zero byte.
std::string base64_decode(std::string_view text) {
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // A negative length means the text was not valid Base64; the empty result then fails the checks
  // that follow.
  if (length < 0) return {};
  // The returned length still includes the padding bytes: a last block ending in "==" reports 3
  // bytes where only 1 is real, so the padding count is cut off.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

TEST(ProgramConfiguration, IdentityWindowAndPolicy) {
  const auto settings = program_settings();
  const auto& config = settings.config;
  EXPECT_EQ(config.product_name, "Halvane");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.halvane.desktop");

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Halvane Desktop");
  EXPECT_EQ(window.width, 480);
  EXPECT_EQ(window.height, 680);
  EXPECT_EQ(window.min_width, 380);
  EXPECT_EQ(window.min_height, 500);
  EXPECT_TRUE(window.centered);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.visible && window.decorations && window.focus);

  const std::string policy =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: http://**.**.**.**";
  EXPECT_EQ(config.content_security_policy, policy);
  EXPECT_EQ(config.content_security_policy.size(), 117u);

  // The page folder is the top-level dist/, seen from desktop/config.
  EXPECT_EQ(settings.frontend_dist, "../../dist");
  EXPECT_EQ(settings.dev_url, "http://localhost:1420/");
}

TEST(ProgramConfiguration, PackageInformation) {
  const auto package = program_settings().package;
  EXPECT_EQ(package.name, "Halvane");
  EXPECT_EQ(package.version.major, 1u);
  EXPECT_EQ(package.version.minor, 0u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_TRUE(package.version.pre_release.empty());
  EXPECT_TRUE(package.version.build.empty());
  EXPECT_EQ(package.authors, "Halvane");
  EXPECT_EQ(package.description, "Halvane Desktop Application");
  EXPECT_EQ(package.crate_name, "halvane-app");
}

TEST(ProgramConfiguration, UpdaterEndpointAndMinisignPublicKey) {
  const auto updater = program_settings().config.updater;
  // Only the scheme and the path are pinned; the host between them is left free.
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(updater.endpoints[0].ends_with("/api/update.json"));

  // The Base64 of a two-line minisign public key file.
  ASSERT_EQ(updater.pubkey.size(), 152u);
  const std::string file = base64_decode(updater.pubkey);
  const std::size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  ASSERT_TRUE(file.ends_with("\n"));
  const std::string comment = file.substr(0, newline);
  // This takes the text between the first newline and the final one. For "c\nk\n" the newline is
  // at 1 and the size is 4, giving substr(2, 1), which is "k".
  const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix));
  const std::string key_id_hex = comment.substr(prefix.size());
  // Sixteen hex digits are the eight bytes of the key id.
  ASSERT_EQ(key_id_hex.size(), 16u);

  // "Ed", the 8-byte key id (little-endian, so the comment shows it reversed), 32 key bytes.
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::string shown;
  // Bytes 9 down to 2 are the key id read backwards, each printed as two upper-case hex digits
  // into a three-byte buffer that also holds the terminator, to match how the comment line spells
  // it.
  for (int i = 9; i >= 2; --i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(key[i]));
    shown += byte;
  }
  EXPECT_EQ(shown, key_id_hex);
}

// Each case changes one place in the shipped configuration and expects a refusal whose message
// holds the case's reason; the check is a substring search, so only the telling part of each
// message is listed.
TEST(AppConfigReader, RefusesMistakesWithTheirPlace) {
  const auto base = nlohmann::json::parse(config::app_json());
  struct Case {
    const char* pointer;  // where the program's configuration is changed
    nlohmann::json value;
    const char* reason;
  };
  const Case cases[] = {
      {"/app/windows/0/width", "480", "app.windows[0].width: not a size in pixels"},
      {"/app/windows/0/height", 0, "app.windows[0].height: not a size in pixels"},
      {"/app/windows/0/minWidth", 900, "minimum size is larger"},
      {"/app/windows/0/resizeable", false, "unknown key \"resizeable\""},
      {"/app/windows/0/center", "yes", "center: not true or false"},
      {"/app/windows/0/label", "", "label: empty"},
      {"/version", "1.0", "not a semantic version"},
      {"/build/devUrl", "http://192.168.1.20:1420/", "not an address of this machine"},
      {"/build/devUrl", "http://localhost:99999/", "bad port"},
      {"/plugins/updater/endpoints/0", "http://updates.halvane.example/api/update.json",
       "not a https address"},
      {"/plugins/updater/endpoints", nlohmann::json::array(), "at least one address"},
      {"/plugins/updater/pubkey", "", "pubkey: empty"},
      {"/plugins/opener", nlohmann::json::object(), "unknown key \"opener\""},
      {"/app/security/csp", nullptr, "csp: not a text"},
  };
  for (const auto& c : cases) {
    auto changed = base;
    // Assigning through a JSON pointer also creates a missing key, which is how the misspelt
    // "resizeable" and the unknown "opener" plugin get added.
    changed[nlohmann::json::json_pointer(c.pointer)] = c.value;
    auto settings = parse_app_config(changed.dump());
    ASSERT_FALSE(settings) << c.pointer;
    EXPECT_NE(settings.error().find(c.reason), std::string::npos) << settings.error();
  }
  // Text that is not JSON at all is refused too.
  EXPECT_FALSE(parse_app_config("{"));
}

TEST(SemanticVersion, ReadsTheFullGrammarAndRefusesTheRest) {
  auto full = parse_semantic_version("12.0.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 12u);
  EXPECT_EQ(full->minor, 0u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  EXPECT_TRUE(parse_semantic_version("0.0.0+001"));  // build parts may have leading zeros

  // The rejected shapes include a leading zero in a core or numeric pre-release part, empty parts,
  // a stray space or sign, and a major part too large to hold.
  for (const char* bad :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b",
        "a.b.c", "1.0.0 ", "-1.0.0", "1..0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvane_app::context
