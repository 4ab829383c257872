// Reading the kernel's listings of nftables tables (libnftables' JSON output), and telling
// whether one shows a table again as it was loaded. Pure: the listings come in as text.
//
// What a listing spells is the library version's own (one version may write a key more than
// another, or a value otherwise), so a table is best compared with the kernel's listing of it
// right after it was loaded: reference_after_loading() takes that listing as the reference when
// it has the shape of what was loaded, and falls back to the entries as written otherwise.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace halvane::platform::nft {

// A table's entries: {"table": ...}, {"chain": ...}, {"rule": ...} and whatever else a table
// holds (sets, counters, ...), without the handles the kernel numbered them with.
using Entries = std::vector<nlohmann::json>;

// The entries of `listing`, without its header ("metainfo") and the handles; none when the
// listing can't be read.
std::optional<Entries> listed_entries(std::string_view listing);

// Whether `listed` has the shape of `loaded`: as many entries of each kind, the same chains (by
// name), and as many rules in each chain.
bool same_shape(const Entries& listed, const Entries& loaded);

// What later listings are compared with once `loaded` went in and the kernel then listed the
// table as `listing`: the listing's own entries when they have the shape of `loaded`, otherwise
// (an unreadable listing, or one of a table that someone changed in between) `loaded` itself.
Entries reference_after_loading(const Entries& loaded, std::string_view listing);

// Whether `listing` (of one table) shows `reference` again, entry for entry: chains in any order,
// each chain's rules in their order, anything else as listed. A listing that can't be read shows
// nothing (libnftables 1.0.6 writes broken JSON for a table with the flag "dormant").
bool shows(const Entries& reference, std::string_view listing);

// Whether a listing of every table holds the table `family` `name`, whatever else it carries
// (flags, a comment); none when the listing can't be read.
std::optional<bool> lists_table(std::string_view listing, std::string_view family,
                                std::string_view name);

}  // namespace halvane::platform::nft
