// Test helpers: a scratch folder, environment variables set for one test, and stand-in
// programs (shell scripts) that a test puts first on PATH or hands to the code it tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes an executable shell script.
inline void write_script(const std::filesystem::path& file, const std::string& body) {
  write_bytes(file, "#!/bin/sh\n" + body);
  ::chmod(file.c_str(), 0755);
}

// A script body that appends its arguments to `log` as one line, each argument followed by
// '|', in a single write so that runs at the same time don't mix their lines.
inline std::string record_arguments_to(const std::filesystem::path& log) {
  return "line=\"\"\n"
         "for a in \"$@\"; do line=\"$line$a|\"; done\n"
         "printf '%s\\n' \"$line\" >> '" +
         log.string() + "'\n";
}

// The lines that record_arguments_to() wrote; none when the log doesn't exist.
inline std::vector<std::string> recorded_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(read_bytes(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// PATH with `first` ahead of the system folders (and nothing else, so that no program of the
// same name elsewhere on the machine is found instead).
inline std::string path_with(const std::filesystem::path& first) {
  return first.string() + ":/usr/bin:/bin";
}

}  // namespace halvane::testing
