/*
 * Turns a folder of page files into C++ source for a static asset table. read_page_folder walks
 * the folder, keys each regular file by "/" plus its relative path and sorts the files by key.
 * page_table_source then deduplicates identical contents and Brotli-compresses each distinct body,
 * checking that it decompresses back. It also gathers script hashes from ".js" files and
 * inline-script hashes for each ".html" page, and builds two perfect-hash indexes. It emits arrays
 * in index-slot order, followed by a function that returns the table, and fills the caller's
 * summary along the way.
 */
#include "page_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "assets/perfect_hash.hpp"
#include "digest.hpp"

namespace halvane::embed {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reads the whole file as raw bytes. A file that cannot be opened or a bad stream gives a failure,
// and an empty file gives an empty vector.
Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Result<std::vector<std::uint8_t>> brotli_compress(const std::vector<std::uint8_t>& bytes) {
  // The worst-case bound lets one-shot compression run without growing the buffer; stored_size
  // goes in as the capacity and comes back as the used length, which is what the buffer is trimmed
  // to.
  std::vector<std::uint8_t> stored(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t stored_size = stored.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &stored_size, stored.data())) {
    return fail("Brotli compression failed");
  }
  stored.resize(stored_size);

  // The program trusts these streams at run time: check each one here, once.
  std::vector<std::uint8_t> check(bytes.size() + 1);
  // One spare byte means a stream that decodes to more than the original either overflows the
  // buffer and fails, or leaves check_size unequal; both cases are rejected.
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &check_size, check.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != bytes.size() || !std::equal(bytes.begin(), bytes.end(), check.begin())) {
    return fail("a Brotli stream did not decompress to its file");
  }
  return stored;
}

// Both views share storage with their argument rather than copying, so they stay valid only while
// that vector or string lives.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Emits the displacement array only when there is one. For example, name "kEntry" with the single
// pair (3, 1) gives "kEntryDisplacements[] = { {3u, 1u}, }". index_value then names that array, or
// writes "{}" when it is empty.
std::string index_source(std::string_view name, const assets::BuiltIndex& index) {
  std::string out;
  if (!index.displacements.empty()) {
    out += "constexpr halvane::assets::Displacement " + std::string(name) + "Displacements[] = {\n";
    for (const auto& d : index.displacements) {
      out += "    {" + std::to_string(d.first) + "u, " + std::to_string(d.second) + "u},\n";
    }
    out += "};\n";
  }
  return out;
}

std::string index_value(std::string_view name, const assets::BuiltIndex& index) {
  const std::string displacements =
      index.displacements.empty() ? "{}" : std::string(name) + "Displacements";
  return "halvane::assets::StaticIndex{" + std::to_string(index.hash_key) + "ull, " +
         displacements + "}";
}

// Places items by the slots of a built index.
template <class T>
std::vector<T> in_slot_order(const std::vector<T>& items, const assets::BuiltIndex& index) {
  std::vector<T> ordered(items.size());
  // slot_of_key[i] is the slot of item i, so each slot must be distinct and below items.size().
  // For example, items {a, b, c} with slots {2, 0, 1} become {b, c, a}.
  for (std::size_t i = 0; i < items.size(); ++i) ordered[index.slot_of_key[i]] = items[i];
  return ordered;
}

}  // namespace

Result<std::vector<PageFile>> read_page_folder(const fs::path& root) {
  std::error_code error;
  // The error_code overloads turn filesystem errors into returned failures instead of exceptions.
  if (!fs::is_directory(root, error)) return fail(root.string() + " is not a folder");
  std::vector<PageFile> files;
  fs::recursive_directory_iterator walk(root, fs::directory_options::follow_directory_symlink,
                                        error);
  // The loop stops on the first error, including one raised by increment; the check after the loop
  // reports it.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    // If the status check fails it sets error, so the file is skipped and the loop then ends with
    // that error.
    if (!walk->is_regular_file(error)) continue;
    auto bytes = read_file(walk->path());
    if (!bytes) return fail(std::move(bytes).error());
    // Root "site" and file "site/css/a.css" give "/css/a.css"; generic_string uses "/" on every
    // platform.
    std::string key = "/";
    key += walk->path().lexically_relative(root).generic_string();
    files.push_back({std::move(key), std::move(*bytes)});
  }
  if (error) return fail("cannot list " + root.string() + ": " + error.message());
  // Directory iteration order is unspecified, so sorting makes the output the same on every run.
  std::sort(files.begin(), files.end(),
            [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  return files;
}

Result<std::string> page_table_source(const std::vector<PageFile>& files,
                                      const QualifiedName& function, PageTableSummary& summary) {
  // Resetting the summary keeps counts from an earlier call from carrying over.
  summary = PageTableSummary{};
  summary.files = files.size();

  // Content-addressed bodies: identical files are compressed and stored once.
  std::map<std::string_view, std::size_t> body_of_content;
  std::vector<std::size_t> body_of_file;
  std::vector<std::vector<std::uint8_t>> bodies;
  std::vector<std::size_t> original_sizes;
  for (const auto& file : files) {
    summary.original_bytes += file.bytes.size();
    // Files are keyed by their content. A duplicate finds the earlier body number, while new
    // content takes the next one. For example, if the first and third of three files match,
    // body_of_file is {0, 1, 0} and two bodies are stored. original_sizes runs parallel to bodies.
    auto [known, added] = body_of_content.try_emplace(as_text(file.bytes), bodies.size());
    if (added) {
      auto stored = brotli_compress(file.bytes);
      if (!stored) return fail(file.key + ": " + std::move(stored).error());
      bodies.push_back(std::move(*stored));
      original_sizes.push_back(file.bytes.size());
    }
    body_of_file.push_back(known->second);
  }
  summary.bodies = bodies.size();

  std::vector<std::string> script_hashes;
  std::vector<std::string_view> page_keys;
  std::vector<std::vector<std::string>> page_hashes;
  // Script hashes are deduplicated across all ".js" files, while page hashes are deduplicated only
  // within each page; page_keys and page_hashes stay parallel, in key order.
  for (const auto& file : files) {
    if (ends_with(file.key, ".js")) {
      auto hash = policy_hash(file.bytes);
      if (std::find(script_hashes.begin(), script_hashes.end(), hash) == script_hashes.end()) {
        script_hashes.push_back(std::move(hash));
      }
    }
    if (ends_with(file.key, ".html")) {
      page_keys.push_back(file.key);
      std::vector<std::string> own;
      for (auto script : inline_scripts(as_text(file.bytes))) {
        auto hash = policy_hash(as_bytes(script));
        if (std::find(own.begin(), own.end(), hash) == own.end()) own.push_back(std::move(hash));
      }
      page_hashes.push_back(std::move(own));
    }
  }
  summary.script_hashes = script_hashes.size();

  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const auto& file : files) keys.push_back(file.key);
  // Both indexes are built over keys that view the callers' files, and any failure in building
  // them is passed up.
  auto entry_index = assets::build_index(keys);
  if (!entry_index) return fail(std::move(entry_index).error());
  auto page_index = assets::build_index(page_keys);
  if (!page_index) return fail(std::move(page_index).error());

  std::string out = generated_banner("the embedded page files");
  out += "#include \"assets/table.hpp\"\n\n#include <cstdint>\n#include <string_view>\n\n";
  out += "namespace {\n\nusing namespace std::string_view_literals;\n\n";

  for (std::size_t i = 0; i < bodies.size(); ++i) {
    summary.stored_bytes += bodies[i].size();
    out +=
        "constexpr std::uint8_t kBody" + std::to_string(i) + "[] = " + byte_list(bodies[i]) + ";\n";
  }
  // C++ forbids empty arrays, so kBodies is emitted only if there are bodies. Any file yields at
  // least one body, so kEntries, emitted only when files exist, always has kBodies to point at.
  if (!bodies.empty()) {
    out += "\nconstexpr halvane::assets::StoredBody kBodies[] = {\n";
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      out += "    {kBody" + std::to_string(i) + ", " + std::to_string(original_sizes[i]) + "u},\n";
    }
    out += "};\n";
  }

  std::vector<std::size_t> file_numbers(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_numbers[i] = i;
  // Writing entries in slot order puts the entry for a key at the array position its index slot
  // names.
  const auto entry_order = in_slot_order(file_numbers, *entry_index);
  out += "\n" + index_source("kEntry", *entry_index);
  if (!files.empty()) {
    out += "constexpr halvane::assets::AssetEntry kEntries[] = {\n";
    for (std::size_t file : entry_order) {
      out += "    {" + string_literal(files[file].key) + "sv, &kBodies[" +
             std::to_string(body_of_file[file]) + "]},\n";
    }
    out += "};\n";
  }

  if (!script_hashes.empty()) {
    out += "\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : script_hashes) out += "    " + string_literal(hash) + "sv,\n";
    out += "};\n";
  }

  std::vector<std::size_t> page_numbers(page_keys.size());
  for (std::size_t i = 0; i < page_keys.size(); ++i) {
    page_numbers[i] = i;
    // kPageHashes arrays are numbered by each page's position in key order, not by its slot. A
    // page without inline scripts gets no array and "{}" in kPages.
    if (page_hashes[i].empty()) continue;
    out += "constexpr std::string_view kPageHashes" + std::to_string(i) + "[] = {\n";
    for (const auto& hash : page_hashes[i]) out += "    " + string_literal(hash) + "sv,\n";
    out += "};\n";
  }
  out += "\n" + index_source("kPage", *page_index);
  if (!page_keys.empty()) {
    out += "constexpr halvane::assets::PageHashes kPages[] = {\n";
    for (std::size_t page : in_slot_order(page_numbers, *page_index)) {
      const std::string hashes =
          page_hashes[page].empty() ? "{}" : "kPageHashes" + std::to_string(page);
      out += "    {" + string_literal(page_keys[page]) + "sv, " + hashes + "},\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace\n\n";

  // An empty namespace places the generated function at global scope.
  const std::string open =
      function.name_space.empty() ? "" : "namespace " + function.name_space + " {\n\n";
  const std::string close =
      function.name_space.empty() ? "" : "\n}  // namespace " + function.name_space + "\n";
  out += open;
  out += "halvane::assets::AssetTable " + function.name + "() {\n";
  out += "  return halvane::assets::AssetTable{\n";
  // The fields go in this order: entry index, entries, script hashes, page index, pages. Each
  // omitted array becomes "{}".
  out += "      " + index_value("kEntry", *entry_index) + ",\n";
  out += std::string("      ") + (files.empty() ? "{}" : "kEntries") + ",\n";
  out += std::string("      ") + (script_hashes.empty() ? "{}" : "kScriptHashes") + ",\n";
  out += "      " + index_value("kPage", *page_index) + ",\n";
  out += std::string("      ") + (page_keys.empty() ? "{}" : "kPages") + ",\n";
  out += "  };\n}\n";
  out += close;
  return out;
}

}  // namespace halvane::embed
