/*
 * Serves embedded files. A request path is turned into a table key through a chain of fallbacks,
 * the key's entry is found through the perfect-hash index, and its Brotli body is decompressed on
 * each call. Keys ending in ".html" also get a content security policy, built from the configured
 * one plus the script hashes the table records for all pages and for that page. The fallback
 * observer is only told about lookups and cannot change their outcome.
 */
#include "assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include "assets/content_type.hpp"
#include "assets/page_policy.hpp"
#include "assets/perfect_hash.hpp"

namespace halvane::assets {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool has_key(const AssetTable& table, std::string_view key) {
  return find_entry(table, key) != nullptr;
}

}  // namespace

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // A lookup hashes the key once and compares the one entry in its slot, so a key outside the
  // table gives null rather than a wrong entry.
  return find_in(table.index, table.entries, key, [](const AssetEntry& e) { return e.key; });
}

std::optional<Bytes> decompress(const StoredBody& body) {
  // One byte more than recorded, so that a stream longer than recorded is caught too.
  Bytes bytes(body.original_size + 1);
  // In, the buffer's capacity; out, the number of bytes the decoder wrote.
  std::size_t decoded = bytes.size();
  const auto result =
      BrotliDecoderDecompress(body.brotli.size(), body.brotli.data(), &decoded, bytes.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != body.original_size) return std::nullopt;
  bytes.resize(decoded);
  return bytes;
}

std::optional<std::string> resolve_request(const AssetTable& table, std::string_view request_path,
                                           const FallbackObserver& on_fallback) {
  std::string_view path = request_path;
  // Only one trailing and one leading "/" go, so "/docs/" becomes "docs", while "//docs" keeps a
  // "/" and is looked up as "//docs".
  if (ends_with(path, "/")) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string start_page = "/index.html";
  if (path.empty()) {
    return has_key(table, start_page) ? std::optional(start_page) : std::nullopt;
  }
  std::string candidate = "/";
  candidate.append(path);
  const std::size_t key_length = candidate.size();
  std::string missing;
  // For "/docs/" the keys tried are "/docs", "/docs.html" and "/docs/index.html". The observer
  // hears each miss together with the next key, and after the last miss it hears "/index.html".
  for (std::string_view suffix : {"", ".html", "/index.html"}) {
    candidate.resize(key_length);
    candidate.append(suffix);
    if (!missing.empty() && on_fallback) on_fallback(missing, candidate);
    if (has_key(table, candidate)) return candidate;
    missing = candidate;
  }
  if (on_fallback) on_fallback(missing, start_page);
  return has_key(table, start_page) ? std::optional(start_page) : std::nullopt;
}

EmbeddedAssets::EmbeddedAssets(AssetTable table, std::string configured_policy,
                               FallbackObserver on_fallback)
    : table_(table),
      configured_policy_(std::move(configured_policy)),
      on_fallback_(std::move(on_fallback)) {}

std::optional<Bytes> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find_entry(table_, key);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry->body);
}

void EmbeddedAssets::for_each(
    const std::function<void(std::string_view key, const Bytes& bytes)>& visit) const {
  for (const auto& entry : table_.entries) {
    if (auto bytes = decompress(*entry.body)) visit(entry.key, *bytes);
  }
}

std::vector<std::string> EmbeddedAssets::hashes_of(std::string_view page_key) const {
  std::vector<std::string> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  const PageHashes* page = find_in(table_.page_index, table_.pages, page_key,
                                   [](const PageHashes& p) { return p.page; });
  if (page != nullptr) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

std::string EmbeddedAssets::policy_of(std::string_view page_key) const {
  return page_policy(configured_policy_, hashes_of(page_key));
}

std::optional<shell::ServedAsset> EmbeddedAssets::serve(std::string_view request_path) const {
  auto key = resolve_request(table_, request_path, on_fallback_);
  if (!key) return std::nullopt;
  auto body = get(*key);
  if (!body) return std::nullopt;
  shell::ServedAsset asset;
  asset.content_type = std::string(content_type_for(*key));
  // Only keys ending in ".html" carry a policy; other files, scripts included, go out with a
  // content type alone.
  if (ends_with(*key, ".html")) asset.content_security_policy = policy_of(*key);
  asset.body = std::move(*body);
  asset.key = std::move(*key);
  return asset;
}

}  // namespace halvane::assets
