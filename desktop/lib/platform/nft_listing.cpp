#include "platform/nft_listing.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

namespace halvane::platform::nft {
namespace {

using nlohmann::json;

// The kind of an entry: its one key ("table", "chain", "rule", "set", ...).
std::string kind_of(const json& entry) {
  return entry.begin().key();
}

// A text field of an entry's body, or "" when there is none.
std::string field_of(const json& entry, const char* key) {
  const json& body = entry.begin().value();
  return body.is_object() && body.contains(key) && body.at(key).is_string()
             ? body.at(key).get<std::string>()
             : std::string();
}

// Entries in an order that leaves out what doesn't matter: chains by name, each chain's rules in
// their order (which does matter), whatever else after them as listed.
Entries in_comparable_order(Entries entries) {
  auto rank = [](const json& entry) {
    const std::array<const char*, 3> kinds = {"table", "chain", "rule"};
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&entry](const char* k) { return entry.contains(k); });
    return kind - kinds.begin();
  };
  auto group = [](const json& entry) {
    return field_of(entry, entry.contains("rule") ? "chain" : "name");
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const json& a, const json& b) {
    const auto rank_a = rank(a);
    const auto rank_b = rank(b);
    if (rank_a != rank_b) return rank_a < rank_b;
    return rank_a < 3 && group(a) < group(b);
  });
  return entries;
}

// How many entries of each kind, and how many rules in each chain (a chain without rules
// counted as none).
std::map<std::string, std::size_t> shape_of(const Entries& entries) {
  std::map<std::string, std::size_t> shape;
  for (const json& entry : entries) {
    const std::string kind = kind_of(entry);
    ++shape["kind " + kind];
    if (kind == "chain") shape["rules in " + field_of(entry, "name")] += 0;
    if (kind == "rule") ++shape["rules in " + field_of(entry, "chain")];
  }
  return shape;
}

}  // namespace

std::optional<Entries> listed_entries(std::string_view listing) {
  const json parsed = json::parse(listing, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("nftables") || !parsed.at("nftables").is_array()) {
    return std::nullopt;
  }
  Entries entries;
  for (json entry : parsed.at("nftables")) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    if (entry.contains("metainfo")) continue;
    json& body = entry.begin().value();
    if (body.is_object()) body.erase("handle");
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool same_shape(const Entries& listed, const Entries& loaded) {
  return shape_of(listed) == shape_of(loaded);
}

Entries reference_after_loading(const Entries& loaded, std::string_view listing) {
  auto listed = listed_entries(listing);
  if (listed && same_shape(*listed, loaded)) return std::move(*listed);
  return loaded;
}

bool shows(const Entries& reference, std::string_view listing) {
  auto listed = listed_entries(listing);
  return listed && in_comparable_order(std::move(*listed)) == in_comparable_order(reference);
}

std::optional<bool> lists_table(std::string_view listing, std::string_view family,
                                std::string_view name) {
  auto entries = listed_entries(listing);
  if (!entries) return std::nullopt;
  return std::any_of(entries->begin(), entries->end(), [&](const json& entry) {
    if (!entry.contains("table")) return false;
    const json& body = entry.at("table");
    return body.is_object() && body.value("family", "") == family && body.value("name", "") == name;
  });
}

}  // namespace halvane::platform::nft
