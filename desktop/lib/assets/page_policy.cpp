/*
 * Builds a page's content security policy by splitting the configured text into directives on ";"
 * and into tokens on blanks, adding sources to the script-src directive, and joining everything
 * back in a normalised form. Runs of whitespace collapse to one blank, so the output may differ
 * from the input in spacing even when nothing is added.
 */
#include "assets/page_policy.hpp"

#include <algorithm>
#include <vector>

namespace halvane::assets {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Directive names and keyword sources such as 'self' are not case-sensitive.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

using Directive = std::vector<std::string>;  // the name, then the sources

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view text = policy.substr(0, end);
    // Skips the ";" too; the last piece has none, so the cut is capped at what is left.
    policy.remove_prefix(std::min(end + 1, policy.size()));
    Directive directive;
    while (!text.empty()) {
      const auto start = std::find_if_not(text.begin(), text.end(), is_blank);
      const auto stop = std::find_if(start, text.end(), is_blank);
      if (start != stop) directive.emplace_back(start, stop);
      text.remove_prefix(static_cast<std::size_t>(stop - text.begin()));
    }
    // A piece of blanks only, as between ";;", yields no directive, which also keeps front() valid
    // for every directive kept.
    if (!directive.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

void add_source(Directive& directive, std::string_view source) {
  // Starts after the directive's name; a source already present, even in another case, is not
  // added again.
  const bool present =
      std::any_of(directive.begin() + 1, directive.end(),
                  [&](const auto& existing) { return same_ignoring_case(existing, source); });
  if (!present) directive.emplace_back(source);
}

}  // namespace

std::string page_policy(std::string_view configured, std::span<const std::string> script_hashes) {
  auto directives = parse(configured);
  auto script_src = std::find_if(directives.begin(), directives.end(), [](const Directive& d) {
    return same_ignoring_case(d.front(), "script-src");
  });
  if (script_src == directives.end()) {
    directives.push_back(Directive{"script-src"});
    script_src = directives.end() - 1;
  }
  add_source(*script_src, "'self'");
  // For "default-src 'self'; script-src cdn" and hash h the result is "default-src 'self';
  // script-src cdn 'self' h".
  for (const auto& hash : script_hashes) add_source(*script_src, hash);

  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i > 0) policy += ' ';
      policy += directive[i];
    }
  }
  return policy;
}

}  // namespace halvane::assets
