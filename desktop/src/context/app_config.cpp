/*
 * Reads the application's JSON configuration text into ApplicationSettings and rejects the whole
 * file at the first problem. The error text names the path of the bad member, such as
 * "app.windows[0].width: not a size in pixels". Each object read is first checked against a fixed
 * list of allowed keys, so a misspelled key fails instead of being ignored. Sections are read in a
 * fixed order: the top-level texts and version, package, build, app with its windows and security,
 * bundle, then plugins.updater. host_of and parse_semantic_version check the addresses and
 * versions met along the way.
 */
#include "context/app_config.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

namespace halvane_app::context {
namespace {

using halvane::fail;
using halvane::Result;
using nlohmann::json;

Result<void> only_keys(const json& object, std::string_view where,
                       std::initializer_list<std::string_view> keys) {
  // The first key not in the list ends the check, and its name is quoted in the error.
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return fail(std::string(where) + ": unknown key \"" + key + "\"");
    }
  }
  return {};
}

// The member `key` of `object` as an object; a missing one reads as an empty object.
Result<const json*> section(const json& object, std::string_view where, const char* key,
                            bool required) {
  // Static, so the returned pointer stays valid after the call. A missing optional section reads
  // as {} and passes any only_keys check.
  static const json empty = json::object();
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(std::string(where) + ": \"" + key + "\" is missing");
    return &empty;
  }
  if (!found->is_object()) return fail(std::string(where) + "." + key + ": not an object");
  return &*found;
}

Result<void> read_text(const json& object, std::string_view where, const char* key,
                       std::string& into, bool required = true) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return fail(std::string(where) + ": \"" + key + "\" is missing");
    return {};
  }
  // A present key with a non-string value fails even when the key is optional; only absence is
  // allowed.
  if (!found->is_string()) return fail(std::string(where) + "." + key + ": not a text");
  into = found->get<std::string>();
  return {};
}

Result<void> read_flag(const json& object, std::string_view where, const char* key, bool& into) {
  auto found = object.find(key);
  // A missing flag leaves `into` at its default.
  if (found == object.end()) return {};
  if (!found->is_boolean()) return fail(std::string(where) + "." + key + ": not true or false");
  into = found->get<bool>();
  return {};
}

// A size in logical pixels: a whole number from 1 to 100000.
Result<void> read_pixels(const json& object, std::string_view where, const char* key,
                         std::optional<int>& into) {
  auto found = object.find(key);
  if (found == object.end()) return {};
  // is_number_integer rules out 1.5, "800" and true before the range comparison. Example: 0 and
  // 100001 fail, while 1 and 100000 pass.
  if (!found->is_number_integer() || *found < 1 || *found > 100000) {
    return fail(std::string(where) + "." + key + ": not a size in pixels");
  }
  into = found->get<int>();
  return {};
}

// For the sizes that are not optional: a missing key leaves the default width or height in place.
Result<void> read_pixels(const json& object, std::string_view where, const char* key, int& into) {
  std::optional<int> value;
  if (auto read = read_pixels(object, where, key, value); !read) return read;
  if (value) into = *value;
  return {};
}

Result<halvane::shell::WindowConfig> parse_window(const json& window, const std::string& where) {
  if (!window.is_object()) return fail(where + ": not an object");
  if (auto checked = only_keys(window, where,
                               {"label", "url", "title", "width", "height", "minWidth", "minHeight",
                                "center", "resizable", "maximizable", "minimizable", "closable",
                                "visible", "decorations", "focus"});
      !checked) {
    return fail(checked.error());
  }
  halvane::shell::WindowConfig config;
  // All fifteen reads run first, and the loop then reports the earliest failure in this list's
  // order. A bad label is therefore reported ahead of a bad width, even though both reads ran.
  Result<void> steps[] = {
      read_text(window, where, "label", config.label, false),
      read_text(window, where, "url", config.url, false),
      read_text(window, where, "title", config.title, false),
      read_pixels(window, where, "width", config.width),
      read_pixels(window, where, "height", config.height),
      read_pixels(window, where, "minWidth", config.min_width),
      read_pixels(window, where, "minHeight", config.min_height),
      read_flag(window, where, "center", config.centered),
      read_flag(window, where, "resizable", config.resizable),
      read_flag(window, where, "maximizable", config.maximizable),
      read_flag(window, where, "minimizable", config.minimizable),
      read_flag(window, where, "closable", config.closable),
      read_flag(window, where, "visible", config.visible),
      read_flag(window, where, "decorations", config.decorations),
      read_flag(window, where, "focus", config.focus),
  };
  for (auto& step : steps) {
    if (!step) return fail(step.error());
  }
  // The label may be absent from the JSON, but the final value, read or default, must not be
  // empty.
  if (config.label.empty()) return fail(where + ".label: empty");
  // Uses the final sizes, read or default. Example: width 800 with minWidth 1000 fails.
  if ((config.min_width && *config.min_width > config.width) ||
      (config.min_height && *config.min_height > config.height)) {
    return fail(where + ": the minimum size is larger than the size");
  }
  return config;
}

// "\"<text>\"", for error texts.
std::string quoted(std::string_view text) {
  std::string result = "\"";
  result.append(text).append("\"");
  return result;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// An address "<scheme>://<host>[:<port>]<path>" with a non-empty host and, if given, a port
// from 1 to 65535.
Result<std::string_view> host_of(std::string_view url, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (!starts_with(url, prefix))
    return fail(quoted(url) + " is not a " + std::string(scheme) + " address");
  std::string_view rest = url.substr(prefix.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  // A bracketed host keeps its brackets: "[::1]:80" gives host "[::1]" with ":80" left for the
  // port. Without a closing ']', find gives npos, and npos + 1 wraps to 0, so the host comes out
  // empty and the address is refused.
  if (starts_with(authority, "[")) {
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // An '@' or a blank anywhere in the authority is also reported as no host.
  if (host.empty() || host == "[" || authority.find_first_of("@ ") != std::string_view::npos) {
    return fail(quoted(url) + " has no host");
  }
  if (host.size() < authority.size()) {
    const std::string_view port = authority.substr(host.size());
    unsigned number = 0;
    // The +1 skips the ':'; the condition below confirms that this first character really is ':'.
    auto [end, error] = std::from_chars(port.data() + 1, port.data() + port.size(), number);
    if (port.size() < 2 || port[0] != ':' || error != std::errc() ||
        end != port.data() + port.size() || number < 1 || number > 65535) {
      return fail(quoted(url) + " has a bad port");
    }
  }
  return host;
}

Result<void> parse_updater(const json& plugins, halvane::shell::UpdaterSettings& updater) {
  auto section_found = section(plugins, "plugins", "updater", true);
  if (!section_found) return fail(section_found.error());
  const json& settings = **section_found;
  if (auto checked = only_keys(settings, "plugins.updater", {"endpoints", "pubkey"}); !checked) {
    return checked;
  }
  auto endpoints = settings.find("endpoints");
  // At least one endpoint is needed, and each must be an https address with a host.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return fail("plugins.updater.endpoints: a list of at least one address is needed");
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("plugins.updater.endpoints: not a text");
    auto host = host_of(endpoint.get_ref<const std::string&>(), "https");
    if (!host) return fail("plugins.updater.endpoints: " + host.error());
    // Stored exactly as written; host_of only validates it.
    updater.endpoints.push_back(endpoint.get<std::string>());
  }
  if (auto read = read_text(settings, "plugins.updater", "pubkey", updater.pubkey); !read)
    return read;
  if (updater.pubkey.empty()) return fail("plugins.updater.pubkey: empty");
  return {};
}

Result<void> parse_build(const json& build, ApplicationSettings& settings) {
  if (auto checked = only_keys(build, "build", {"devUrl", "frontendDist"}); !checked)
    return checked;
  if (auto read = read_text(build, "build", "devUrl", settings.dev_url, false); !read) return read;
  if (auto read = read_text(build, "build", "frontendDist", settings.frontend_dist); !read) {
    return read;
  }
  // Only a non-empty devUrl is checked; empty means there is no development server.
  if (!settings.dev_url.empty()) {
    // A development server runs on the developer's own machine, never elsewhere.
    auto host = host_of(settings.dev_url, "http");
    if (!host) return fail("build.devUrl: " + host.error());
    if (*host != "localhost" && *host != "127.0.0.1" && *host != "[::1]") {
      return fail("build.devUrl: not an address of this machine");
    }
  }
  return {};
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros when `numeric_rule`.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  while (true) {
    // min turns npos into the text's size, so the last part runs to the end. "rc.1" splits into
    // "rc" and "1"; a trailing dot leaves an empty part, which fails.
    const std::size_t dot = std::min(text.find('.'), text.size());
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    const bool numeric =
        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Applied to pre-release only: "01" fails there, while "0" and "0a" pass.
    if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == text.size()) return true;
    text.remove_prefix(dot + 1);
  }
}

Result<std::uint64_t> version_number(std::string_view part, std::string_view whole) {
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
  // from_chars refuses a sign and stops at the first non-digit, so "1a" fails on `end`. A value
  // above the 64-bit range fails on `error`. "01" fails on the leading zero.
  if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part[0] == '0')) {
    return fail(quoted(whole) + " is not a semantic version");
  }
  return number;
}

}  // namespace

Result<halvane::shell::SemanticVersion> parse_semantic_version(std::string_view text) {
  halvane::shell::SemanticVersion version;
  std::string_view core = text;
  // Build metadata is cut off at the first '+', then the pre-release at the first '-' of what
  // remains. "1.2.3-rc.1+b.5" gives build "b.5", pre_release "rc.1" and core "1.2.3". A '-' after
  // the '+' stays in the build.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) {
      return fail(quoted(text) + " is not a semantic version");
    }
    core = core.substr(0, plus);
  }
  if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(core.substr(minus + 1));
    if (!valid_identifiers(version.pre_release, true)) {
      return fail(quoted(text) + " is not a semantic version");
    }
    core = core.substr(0, minus);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = std::min(core.find('.'), core.size());
    if ((i < 2) != (dot < core.size())) {
      return fail(quoted(text) + " is not a semantic version");
    }
    auto number = version_number(core.substr(0, dot), text);
    if (!number) return fail(number.error());
    *fields[i] = *number;
    // min keeps remove_prefix within the text when the last number has no dot after it.
    core.remove_prefix(std::min(dot + 1, core.size()));
  }
  return version;
}

Result<ApplicationSettings> parse_app_config(std::string_view json_text) {
  // No exceptions: invalid JSON yields a discarded value, reported with the same text as a root
  // that is not an object.
  const json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) {
    return fail("the configuration is not a JSON object");
  }
  if (auto checked = only_keys(
          root, "configuration",
          {"productName", "version", "identifier", "package", "build", "app", "bundle", "plugins"});
      !checked) {
    return fail(checked.error());
  }
  ApplicationSettings settings;
  auto& config = settings.config;
  // productName, version and identifier are all required texts.
  for (auto [key, into] :
       {std::pair{"productName", &config.product_name}, std::pair{"version", &config.version},
        std::pair{"identifier", &config.identifier}}) {
    if (auto read = read_text(root, "configuration", key, *into); !read) return fail(read.error());
  }
  auto version = parse_semantic_version(config.version);
  if (!version) return fail("version: " + version.error());

  auto package = section(root, "configuration", "package", true);
  if (!package) return fail(package.error());
  if (auto checked = only_keys(**package, "package", {"authors", "description", "name"});
      !checked) {
    return fail(checked.error());
  }
  // package.name takes the product name; the package section's own "name" goes to crate_name.
  settings.package.name = config.product_name;
  settings.package.version = std::move(*version);
  for (auto [key, into] : {std::pair{"authors", &settings.package.authors},
                           std::pair{"description", &settings.package.description},
                           std::pair{"name", &settings.package.crate_name}}) {
    if (auto read = read_text(**package, "package", key, *into); !read) return fail(read.error());
  }

  auto build = section(root, "configuration", "build", true);
  if (!build) return fail(build.error());
  if (auto parsed = parse_build(**build, settings); !parsed) return fail(parsed.error());

  auto app = section(root, "configuration", "app", true);
  if (!app) return fail(app.error());
  if (auto checked = only_keys(**app, "app", {"windows", "security"}); !checked) {
    return fail(checked.error());
  }
  auto windows = (*app)->find("windows");
  // An empty windows list is accepted; each element's index becomes part of its error path.
  if (windows == (*app)->end() || !windows->is_array()) return fail("app.windows: not a list");
  for (std::size_t i = 0; i < windows->size(); ++i) {
    auto window = parse_window((*windows)[i], "app.windows[" + std::to_string(i) + "]");
    if (!window) return fail(window.error());
    config.windows.push_back(std::move(*window));
  }
  auto security = section(**app, "app", "security", true);
  if (!security) return fail(security.error());
  if (auto checked = only_keys(**security, "app.security", {"csp"}); !checked) {
    return fail(checked.error());
  }
  if (auto read = read_text(**security, "app.security", "csp", config.content_security_policy);
      !read) {
    return fail(read.error());
  }

  // Only bundle is optional. Its icon key is allowed but not read.
  auto bundle = section(root, "configuration", "bundle", false);
  if (!bundle) return fail(bundle.error());
  if (auto checked = only_keys(**bundle, "bundle", {"icon"}); !checked)
    return fail(checked.error());

  auto plugins = section(root, "configuration", "plugins", true);
  if (!plugins) return fail(plugins.error());
  if (auto checked = only_keys(**plugins, "plugins", {"updater"}); !checked) {
    return fail(checked.error());
  }
  if (auto parsed = parse_updater(**plugins, config.updater); !parsed) return fail(parsed.error());
  return settings;
}

}  // namespace halvane_app::context
