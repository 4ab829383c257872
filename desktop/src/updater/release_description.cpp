/*
 * Turns the update server's JSON text into a ReleaseDescription for one platform key.
 * read_release_description parses the whole text first, then checks the fields in a fixed order:
 * version, pub_date, notes, platforms, and then the chosen package's url and signature. It stops
 * at the first failure, so the error names only that one problem. Every JSON or field error gets
 * the shared "invalid release description: " prefix from invalid. The exception is a missing
 * platform, which has its own sentence. current_platform builds its key from compiler macros when
 * the program is built.
 */
#include "updater/release_description.hpp"

#include <nlohmann/json.hpp>

#include "updater/text.hpp"

namespace halvane_app::updater {

namespace {

using halvane::fail;
using halvane::Result;
using nlohmann::json;

std::string invalid(std::string_view reason) {
  return concat({"invalid release description: ", reason});
}

// An optional text field: absent or null gives nothing, a text gives the text.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto field = object.find(key);
  if (field == object.end() || field->is_null()) return std::optional<std::string>();
  // A number or an object here fails instead of being ignored, so {"notes": 5} is an error while
  // {"notes": null} gives no notes.
  if (!field->is_string()) return fail(invalid(concat({"\"", key, "\" must be a text"})));
  return std::optional<std::string>(field->get<std::string>());
}

// Unlike optional_text, absence, a non-text and an empty text all give one message, e.g. `invalid
// release description: the package for "linux-x86_64" needs a non-empty text "url"`.
Result<std::string> required_text(const json& object, const char* key, const std::string& where) {
  const auto field = object.find(key);
  // The is_string test must come before get_ref, which throws when the value is not a text.
  if (field == object.end() || !field->is_string() ||
      field->get_ref<const std::string&>().empty()) {
    return fail(invalid(concat({where, " needs a non-empty text \"", key, "\""})));
  }
  return field->get<std::string>();
}

// The JSON library's message without its internal exception tag ("[json.exception.…] ") and
// without the echo of the offending token, which may hold bytes that are not UTF-8.
std::string parse_error_text(const json::parse_error& error) {
  std::string_view text = error.what();
  // Only a tag at the very start is cut. A message that does not begin with "[" keeps any "] " it
  // contains.
  if (const std::size_t tag_end = text.find("] ");
      text.starts_with("[") && tag_end != std::string_view::npos) {
    text.remove_prefix(tag_end + 2);
  }
  if (const std::size_t echo = text.find("; last read: "); echo != std::string_view::npos) {
    text = text.substr(0, echo);
  }
  return std::string(text);
}

}  // namespace

std::string_view current_platform() {
#if defined(_WIN32)
#define HALVANE_PLATFORM_OS "windows"
#elif defined(__APPLE__)
#define HALVANE_PLATFORM_OS "darwin"
#else
#define HALVANE_PLATFORM_OS "linux"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define HALVANE_PLATFORM_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define HALVANE_PLATFORM_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define HALVANE_PLATFORM_ARCH "i686"
#elif defined(__arm__) || defined(_M_ARM)
#define HALVANE_PLATFORM_ARCH "armv7"
#else
#error "no platform key for this processor"
#endif
  // Adjacent literals join at compile time, e.g. "linux" "-" "x86_64" becomes "linux-x86_64". The
  // view points at a literal with static storage, so the caller may keep it. An unknown processor
  // stops the build at the #error instead of yielding a key.
  return HALVANE_PLATFORM_OS "-" HALVANE_PLATFORM_ARCH;
#undef HALVANE_PLATFORM_OS
#undef HALVANE_PLATFORM_ARCH
}

halvane::Result<ReleaseDescription> read_release_description(std::string_view text,
                                                             std::string_view platform) {
  json document;
  try {
    // json::parse throws on malformed text, including an empty one. Catching its parse_error turns
    // that into a failed Result.
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    return fail(invalid(concat({"not valid JSON: ", parse_error_text(error)})));
  }
  if (!document.is_object()) return fail(invalid("it must be a JSON object"));

  ReleaseDescription release;

  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return fail(invalid("\"version\" must be a text"));
  }
  std::string_view version_text = version->get_ref<const std::string&>();
  // One leading "v" is dropped because parse_semver refuses it: "v1.2.0" reads as 1.2.0, but
  // "vv1.2.0" still fails.
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto parsed_version = parse_semver(version_text);
  if (!parsed_version) return fail(invalid(parsed_version.error()));
  release.version = std::move(parsed_version).value();

  // The value is first checked as a text, then as a date, so {"pub_date": 7} and {"pub_date":
  // "yesterday"} fail with different messages.
  auto pub_date = optional_text(document, "pub_date");
  if (!pub_date) return fail(std::move(pub_date).error());
  if (*pub_date) {
    auto date = parse_rfc3339(**pub_date);
    if (!date) return fail(invalid(date.error()));
    release.pub_date = *date;
  }

  auto notes = optional_text(document, "notes");
  if (!notes) return fail(std::move(notes).error());
  release.notes = std::move(notes).value();

  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) {
    return fail(invalid("\"platforms\" must be an object"));
  }
  // Only the requested key is looked at. Entries for other platforms are neither checked nor kept,
  // so a malformed one elsewhere does not fail this read.
  const auto package = platforms->find(std::string(platform));
  if (package == platforms->end()) {
    // No "invalid release description" prefix here: the description may be well formed and still
    // offer nothing for this build.
    return fail(
        concat({"the release description names no package for the platform \"", platform, "\""}));
  }
  const std::string where = concat({"the package for \"", platform, "\""});
  if (!package->is_object()) return fail(invalid(concat({where, " must be an object"})));
  auto url = required_text(*package, "url", where);
  if (!url) return fail(std::move(url).error());
  auto signature = required_text(*package, "signature", where);
  if (!signature) return fail(std::move(signature).error());
  // url is checked before signature, so a package lacking both reports only the url.
  release.package = ReleasePackage{std::move(url).value(), std::move(signature).value()};
  return release;
}

}  // namespace halvane_app::updater
