// The kill switch's nftables table, `inet halvane_killswitch`, as nftables' JSON: the entries that
// are loaded, and the requests that load, remove and list it. Nothing here talks to the kernel;
// firewall_linux.cpp runs the requests through libnftables.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/ipv4.hpp"

namespace halvane::platform::nft {

inline constexpr const char* kFamily = "inet";
inline constexpr const char* kTable = "halvane_killswitch";

// The table's entries as written ({"table": ...}, {"chain": ...}, {"rule": ...}): output and
// forward chains that let loopback and `allowed` through and reject everything else.
std::vector<nlohmann::json> loaded_entries(const Ipv4Address& allowed);

// One transaction that replaces an earlier table, if any, with the entries of loaded_entries().
nlohmann::json loading(const Ipv4Address& allowed);

// One transaction that removes the table, whether or not it is there.
nlohmann::json removal();

// Listings of the table, and of every table.
nlohmann::json table_listing();
nlohmann::json tables_listing();

}  // namespace halvane::platform::nft
