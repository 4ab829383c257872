/*
 * Decides whether an offered release is newer than this program and turns that decision into the
 * page's JSON answer. offered_update filters by precedence, update_check_result turns the kept
 * release's fields into texts, and write_update_check_result writes them in a fixed key order.
 */
#include "updater/update_check.hpp"

#include <nlohmann/json.hpp>

#include "updater/text.hpp"

namespace halvane_app::updater {

namespace {

// Written by hand rather than through a JSON object, whose keys would come out sorted.
std::string json_text_or_null(const std::optional<std::string>& value) {
  if (!value) return "null";
  // dump(-1) is compact. The replace handler swaps invalid UTF-8 in the notes for U+FFFD instead
  // of throwing.
  return nlohmann::json(*value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The function-local static is built on the first call. Every call returns a reference to that one
// object.
const SemVer& package_version() {
  static const SemVer version{
      HALVANE_VERSION_MAJOR, HALVANE_VERSION_MINOR, HALVANE_VERSION_PATCH, {}, {}};
  return version;
}

std::optional<ReleaseDescription> offered_update(const SemVer& current,
                                                 ReleaseDescription release) {
  // Equal or lower precedence gives nothing: against 1.0.0, an offer of 1.0.0+b5 is dropped, while
  // 1.0.1-rc.1 is offered.
  if (std::is_lteq(compare_precedence(release.version, current))) return std::nullopt;
  return release;
}

UpdateCheckResult update_check_result(const std::optional<ReleaseDescription>& offered) {
  if (!offered) return UpdateCheckResult{};
  UpdateCheckResult result;
  result.available = true;
  result.version = to_string(offered->version);
  if (offered->pub_date) result.date = format_release_date(*offered->pub_date);
  result.body = offered->notes;
  return result;
}

std::string write_update_check_result(const UpdateCheckResult& result) {
  return concat({"{\"available\":", result.available ? "true" : "false", ",\"version\":",
                 json_text_or_null(result.version), ",\"date\":", json_text_or_null(result.date),
                 ",\"body\":", json_text_or_null(result.body), "}"});
}

}  // namespace halvane_app::updater
