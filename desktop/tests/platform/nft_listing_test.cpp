// Telling from the kernel's listing whether the kill switch's table is there as it was loaded,
// whatever a library version's spelling: the comparison as the firewall module makes it, fed
// listings as text.
#include "platform/nft_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/nft_rules.hpp"

namespace {

namespace nft = halvane::platform::nft;
using nlohmann::json;

constexpr halvane::platform::Ipv4Address kBox{{192, 168, 100, 1}};

// The table as libnftables 1.0.6 lists it right after it was loaded (nft -j list table).
const char* const kListed = R"({"nftables": [
{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}},
{"table": {"family": "inet", "name": "halvane_killswitch", "handle": 1}},
{"chain": {"family": "inet", "table": "halvane_killswitch", "name": "output", "handle": 1, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "halvane_killswitch", "name": "forward", "handle": 2, "type": "filter", "hook": "forward", "prio": 0, "policy": "accept"}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "output", "handle": 3, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "oif"}}, "right": "lo"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "output", "handle": 4, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "192.168.100.1"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "output", "handle": 5, "expr": [{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": "related"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "icmp", "field": "type"}}, "right": "destination-unreachable"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "icmp", "field": "code"}}, "right": "admin-prohibited"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "output", "handle": 6, "expr": [{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": "related"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "icmpv6", "field": "type"}}, "right": "destination-unreachable"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "icmpv6", "field": "code"}}, "right": "admin-prohibited"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "output", "handle": 7, "expr": [{"reject": {"type": "icmpx", "expr": "admin-prohibited"}}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "forward", "handle": 8, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "iif"}}, "right": "lo"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "forward", "handle": 9, "expr": [{"match": {"op": "==", "left": {"meta": {"key": "oif"}}, "right": "lo"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "forward", "handle": 10, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "192.168.100.1"}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "forward", "handle": 11, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "192.168.100.1"}}, {"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "halvane_killswitch", "chain": "forward", "handle": 12, "expr": [{"reject": {"type": "icmpx", "expr": "admin-prohibited"}}]}}
]})";

// kListed with `change` made to its entries.
std::string listed_with(const std::function<void(json& entries)>& change) {
  json listing = json::parse(kListed);
  change(listing.at("nftables"));
  return listing.dump();
}

// An entry of kListed's by its kind and, for rules, its place in the listing.
json& entry(json& entries, const char* kind, std::size_t nth = 0) {
  for (json& candidate : entries) {
    if (candidate.contains(kind) && nth-- == 0) return candidate.at(kind);
  }
  throw std::out_of_range(kind);
}

TEST(NftListing, ATableListedAsLoadedReadsAsLoadedWithOrWithoutAReference) {
  const nft::Entries loaded = nft::loaded_entries(kBox);
  EXPECT_TRUE(nft::shows(loaded, kListed));
  const nft::Entries reference = nft::reference_after_loading(loaded, kListed);
  EXPECT_TRUE(nft::shows(reference, kListed));
  // The chains in the other order are the same table; its rules in another order are not.
  EXPECT_TRUE(
      nft::shows(reference, listed_with([](json& entries) { std::swap(entries[2], entries[3]); })));
  EXPECT_FALSE(
      nft::shows(reference, listed_with([](json& entries) { std::swap(entries[4], entries[5]); })));
}

// A library version that lists an entry with a key more, or spells a value otherwise: the
// listing read right after the switch-on is the reference, so the table reads as loaded, while
// everything that changes it still reads changed.
TEST(NftListing, AVersionsOwnSpellingReadsAsLoadedOnceItIsTheReference) {
  struct Spelling {
    const char* name;
    std::function<void(json&)> spell;
  };
  const Spelling spellings[] = {
      {"a rule with one more key", [](json& entries) { entry(entries, "rule")["comment"] = ""; }},
      {"the chains' priority spelt by its name",
       [](json& entries) {
         entry(entries, "chain", 0)["prio"] = "filter";
         entry(entries, "chain", 1)["prio"] = "filter";
       }},
  };
  const nft::Entries loaded = nft::loaded_entries(kBox);
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.name);
    const std::string listed = listed_with(spelling.spell);
    // Compared with the rules as written, as where this process loaded nothing, it differs.
    EXPECT_FALSE(nft::shows(loaded, listed));
    const nft::Entries reference = nft::reference_after_loading(loaded, listed);
    EXPECT_TRUE(nft::shows(reference, listed));

    struct Change {
      const char* name;
      std::function<void(json&)> change;
    };
    const Change changes[] = {
        {"the table switched off",
         [](json& entries) { entry(entries, "table")["flags"] = json::array({"dormant"}); }},
        {"the table flushed",
         [](json& entries) {
           entries.erase(std::remove_if(entries.begin(), entries.end(),
                                        [](const json& e) { return e.contains("rule"); }),
                         entries.end());
         }},
        {"an accept put first",
         [](json& entries) {
           json first = entries[4];
           first.at("rule")["expr"] = json::array({{{"accept", nullptr}}});
           entries.insert(entries.begin() + 4, first);
         }},
        {"a table of the name made by someone else",
         [](json& entries) {
           entries = json::array({entries[0], entries[1]});
         }},
    };
    for (const Change& change : changes) {
      EXPECT_FALSE(nft::shows(reference, listed_with([&](json& entries) {
                                spelling.spell(entries);
                                change.change(entries);
                              })))
          << change.name;
    }
    // libnftables 1.0.6 lists a table with the flag "dormant" as broken JSON.
    EXPECT_FALSE(nft::shows(reference, listed.substr(0, listed.size() / 2)));
  }
}

// A listing that someone changed between the loading and the listing, or that can't be read, is
// no reference: the rules as written are, and that listing reads changed.
TEST(NftListing, AListingOfAnotherShapeIsNoReference) {
  const nft::Entries loaded = nft::loaded_entries(kBox);
  struct Case {
    const char* name;
    std::string listed;
  };
  const Case cases[] = {
      {"an accept put first", listed_with([](json& entries) {
         json first = entries[4];
         first.at("rule")["expr"] = json::array({{{"accept", nullptr}}});
         entries.insert(entries.begin() + 4, first);
       })},
      {"a rule moved to the other chain",
       listed_with([](json& entries) { entry(entries, "rule", 0)["chain"] = "forward"; })},
      {"a set added", listed_with([](json& entries) {
         entries.push_back({{"set",
                             {{"family", "inet"},
                              {"table", "halvane_killswitch"},
                              {"name", "allowed"},
                              {"type", "ipv4_addr"}}}});
       })},
      {"a chain of another name", listed_with([](json& entries) {
         entry(entries, "chain", 1)["name"] = "other";
         for (json& e : entries) {
           if (e.contains("rule") && e.at("rule").at("chain") == "forward") {
             e.at("rule")["chain"] = "other";
           }
         }
       })},
      {"the table flushed", listed_with([](json& entries) {
         entries = json::array({entries[0], entries[1], entries[2], entries[3]});
       })},
      {"an unreadable listing", "{\"nftables\": [{\"table\": "},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(nft::same_shape(nft::listed_entries(c.listed).value_or(nft::Entries{}), loaded))
        << c.name;
    const nft::Entries reference = nft::reference_after_loading(loaded, c.listed);
    EXPECT_EQ(reference, loaded) << c.name;
    EXPECT_FALSE(nft::shows(reference, c.listed)) << c.name;
  }
}

TEST(NftListing, TheListOfTablesTellsWhetherOursIsThere) {
  EXPECT_EQ(nft::lists_table(R"({"nftables": [{"metainfo": {"version": "1.0.6"}},
      {"table": {"family": "inet", "name": "halvane_killswitch", "handle": 3, "flags": "dormant"}}]})",
                             "inet", "halvane_killswitch"),
            true);
  EXPECT_EQ(
      nft::lists_table(R"({"nftables": [{"table": {"family": "ip", "name": "halvane_killswitch"}},
      {"table": {"family": "inet", "name": "filter"}}]})",
                       "inet", "halvane_killswitch"),
      false);
  EXPECT_EQ(nft::lists_table("not json", "inet", "halvane_killswitch"), std::nullopt);
}

}  // namespace
