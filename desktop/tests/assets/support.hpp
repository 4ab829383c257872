// Helpers of the asset tests: the fixture table, files read back from disk, and policy hashes
// computed here independently of the build-time tool.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assets/table.hpp"

namespace halvane::assets::testing {

AssetTable fixture_page();

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `root`, keyed as the table keys them.
inline std::map<std::string, std::vector<std::uint8_t>> files_under(
    const std::filesystem::path& root) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/";
    key += entry.path().lexically_relative(root).generic_string();
    files[key] = read_bytes(entry.path());
  }
  return files;
}

inline std::string sha256_source(const void* data, std::size_t size) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  std::array<unsigned char, 45> base64{};
  EVP_EncodeBlock(base64.data(), digest.data(), 32);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data())) + "'";
}

template <class Bytes>
std::string sha256_source(const Bytes& bytes) {
  return sha256_source(bytes.data(), bytes.size());
}

}  // namespace halvane::assets::testing
