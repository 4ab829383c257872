// The shell's asset provider over an embedded table: every answer is decompressed afresh from
// the table's static data, with no cache and no file access.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/table.hpp"
#include "shell_api/context.hpp"

namespace halvane::assets {

using Bytes = std::vector<std::uint8_t>;

// The entry whose key is exactly `key`, or null.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key);

// A stored body, decompressed; none when the stream is damaged or has another length than
// recorded.
std::optional<Bytes> decompress(const StoredBody& body);

// Told of each fallback of a lookup: the key that is not in the table and the one tried next.
using FallbackObserver = std::function<void(std::string_view missing, std::string_view next)>;

// The table key that answers a request path of the application's own scheme: one trailing "/"
// and the leading "/" removed, an empty path read as "index.html"; then the path itself, the
// path with ".html", the path with "/index.html" and finally "index.html". None when not even
// "/index.html" is in the table.
std::optional<std::string> resolve_request(const AssetTable& table, std::string_view request_path,
                                           const FallbackObserver& on_fallback = {});

class EmbeddedAssets final : public shell::AssetProvider {
 public:
  // `configured_policy` is the application's content security policy, sent (with the script
  // hashes added) with every page. `on_fallback` hears of every fallback of serve's lookups.
  EmbeddedAssets(AssetTable table, std::string configured_policy,
                 FallbackObserver on_fallback = {});

  // The file's bytes, or none when no key is exactly `key`.
  std::optional<Bytes> get(std::string_view key) const;

  // Calls `visit` with every key and its bytes, in the table's order.
  void for_each(const std::function<void(std::string_view key, const Bytes& bytes)>& visit) const;

  // Every script hash of the table followed by the page's own ones (none for an unknown page).
  std::vector<std::string> hashes_of(std::string_view page_key) const;

  // The page's policy as it goes out with the page.
  std::string policy_of(std::string_view page_key) const;

  std::optional<shell::ServedAsset> serve(std::string_view request_path) const override;

  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
  std::string configured_policy_;
  FallbackObserver on_fallback_;
};

}  // namespace halvane::assets
