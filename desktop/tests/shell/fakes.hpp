// Small stand-ins for the configuration side of the application context.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell_api/context.hpp"

namespace halvane::shell::testing {

// Grants a fixed set of built-ins to local pages of one window label; the opener opens addresses
// with one of the given prefixes.
class FakeAuthority : public CommandAuthority {
 public:
  FakeAuthority(std::set<std::string, std::less<>> allowed, std::vector<std::string> url_prefixes,
                std::string window = "main")
      : allowed_(std::move(allowed)),
        url_prefixes_(std::move(url_prefixes)),
        window_(std::move(window)) {}

  bool allows(std::string_view command, const CallOrigin& origin) const override {
    return origin.local && origin.window_label == window_ && allowed_.contains(command);
  }
  bool opener_allows(std::string_view url) const override {
    for (const std::string& prefix : url_prefixes_) {
      if (url.starts_with(prefix)) return true;
    }
    return false;
  }
  std::vector<std::string> allowed_commands() const override {
    return {allowed_.begin(), allowed_.end()};
  }

 private:
  std::set<std::string, std::less<>> allowed_;
  std::vector<std::string> url_prefixes_;
  std::string window_;
};

// Serves files from a map by exact path; pages carry the given policy.
class FakeAssets : public AssetProvider {
 public:
  struct File {
    std::string content_type;
    std::string body;
  };
  FakeAssets(std::map<std::string, File, std::less<>> files, std::string policy)
      : files_(std::move(files)), policy_(std::move(policy)) {}

  std::optional<ServedAsset> serve(std::string_view request_path) const override {
    std::string key(request_path);
    if (key.empty() || key == "/") key = "/index.html";
    auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    ServedAsset asset{found->first,
                      {found->second.body.begin(), found->second.body.end()},
                      found->second.content_type,
                      std::nullopt};
    if (key.ends_with(".html")) asset.content_security_policy = policy_;
    return asset;
  }

 private:
  std::map<std::string, File, std::less<>> files_;
  std::string policy_;
};

}  // namespace halvane::shell::testing
