/*
 * Lexical path operations in POSIX style, with "/" as the separator; they work on strings only and
 * never read the file system. normalize is the core: join and resolve build a string and pass it
 * through it, and resolve then strips any trailing separator. basename, dirname and extname split
 * the last part off the path.
 */
#include "shell/paths.hpp"

namespace halvane::shell::paths {

namespace {

// Keeps a lone "/" so that the root stays the root, e.g. "a//" becomes "a" but "/" stays "/".
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= lets the final part be handled when the path ends with '/': the empty part at the end
  // is then skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // ".." cancels the previous part, but never another "..". On an absolute path it is dropped at
    // the root, so "a/../../b/" gives "../b/" and "/.." gives "/".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view current_folder) {
  // The parts that count: from the last absolute one on (or all, on top of the current folder).
  auto first = parts.begin();
  bool absolute = false;
  // The last absolute part wins, so {"a", "/b", "c"} gives "/b/c" whatever the current folder is.
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    if (is_absolute(*part)) {
      first = part;
      absolute = true;
    }
  }
  std::string resolved = absolute ? "" : std::string(current_folder);
  for (auto part = first; part != parts.end(); ++part) {
    if (part->empty()) continue;
    if (!resolved.empty()) resolved += '/';
    resolved += *part;
  }
  return std::string(without_trailing_separators(normalize(resolved)));
}

std::string basename(std::string_view path, std::optional<std::string_view> suffix) {
  path = without_trailing_separators(path);
  if (path == "/") return "";
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffix is removed only when the name is longer than it: ("a.txt", ".txt") gives "a", but
  // (".txt", ".txt") keeps ".txt".
  if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix)) {
    name.remove_suffix(suffix->size());
  }
  return std::string(name);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_separators(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view folder = without_trailing_separators(path.substr(0, slash));
  // The slash was at the front, as in "/a", so the folder is the root.
  if (folder.empty()) return "/";
  return std::string(folder);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".bashrc" gives "" while "a.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace halvane::shell::paths
