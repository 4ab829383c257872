// halvane-embed-assets: turns files into C++ source at build time, so that the program reads
// nothing from disk at run time.
//
//   halvane-embed-assets page  --root DIR   --function NS::NAME --output FILE.cpp
//   halvane-embed-assets bytes --input FILE --function NS::NAME --output FILE.cpp [--json]
//   halvane-embed-assets rgba  --input PNG  --function NS::NAME --output FILE.cpp --size WxH
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "file_source.hpp"
#include "page_table.hpp"

namespace {

namespace fs = std::filesystem;
using halvane::fail;
using halvane::Result;

// main prints this after every error message.
constexpr const char* kUsage =
    "usage: halvane-embed-assets page  --root DIR   --function NS::NAME --output FILE.cpp\n"
    "       halvane-embed-assets bytes --input FILE --function NS::NAME --output FILE.cpp "
    "[--json]\n"
    "       halvane-embed-assets rgba  --input PNG  --function NS::NAME --output FILE.cpp --size "
    "WxH\n";

// The parsed command line: the mode word, each "--name value" pair keyed by the name without its
// dashes, and the --json flag.
struct Options {
  std::string mode;
  std::map<std::string, std::string> values;
  bool json = false;

  // A missing key reads as empty, so an absent option and an empty value look the same to callers.
  std::string get(const std::string& key) const {
    auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  }
};

// The first argument is always the mode, and later ones must be --json or a --name followed by a
// value. A repeated option keeps its last value. Only --function and --output are required here;
// each mode checks its own inputs.
Result<Options> parse_options(int argc, char** argv) {
  if (argc < 2) return fail("no mode given");
  Options options;
  options.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg.starts_with("--") && i + 1 < argc) {
      options.values[arg.substr(2)] = argv[++i];
    } else {
      return fail("unexpected argument \"" + arg + "\"");
    }
  }
  for (const char* required : {"function", "output"}) {
    if (options.get(required).empty()) return fail(std::string("--") + required + " is missing");
  }
  return options;
}

Result<std::vector<std::uint8_t>> read_input(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  // The whole file is read as raw bytes, and an empty file gives an empty vector.
  return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
}

// Writes beside the target and renames, so that an interrupted build leaves no half file.
Result<void> write_output(const fs::path& path, const std::string& text) {
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The stream is checked after close, so a failed final flush is reported too.
    if (!out) return fail("cannot write " + partial.string());
  }
  std::error_code error;
  fs::rename(partial, path, error);
  if (error) return fail("cannot write " + path.string() + ": " + error.message());
  return {};
}

Result<std::string> page_mode(const Options& options,
                              const halvane::embed::QualifiedName& function) {
  // --root is not checked here; read_page_folder's error text is passed on as it is.
  auto files = halvane::embed::read_page_folder(options.get("root"));
  if (!files) return fail(std::move(files).error());
  halvane::embed::PageTableSummary summary;
  auto source = halvane::embed::page_table_source(*files, function, summary);
  // The summary goes to standard output, and only when the table was built.
  if (source) {
    std::printf(
        "halvane-embed-assets: %zu files (%zu bytes) in %zu bodies of %zu bytes Brotli-compressed, "
        "%zu script hashes\n",
        summary.files, summary.original_bytes, summary.bodies, summary.stored_bytes,
        summary.script_hashes);
  }
  return source;
}

Result<std::string> file_mode(const Options& options,
                              const halvane::embed::QualifiedName& function) {
  const std::string input = options.get("input");
  auto bytes = read_input(input);
  if (!bytes) return fail(std::move(bytes).error());
  // Any other mode reaching this point is rgba, because run calls file_mode only for these two.
  if (options.mode == "bytes") {
    if (options.json) {
      if (auto checked = halvane::embed::check_json(*bytes); !checked) {
        return fail(input + ": " + checked.error());
      }
    }
    return halvane::embed::bytes_source(*bytes, function, fs::path(input).filename().string());
  }
  int width = 0;
  int height = 0;
  // Both numbers must be read and be positive: "64x32" gives 64 and 32, while "64" reads one
  // number and "0x32" gives width 0, and both fail.
  if (std::sscanf(options.get("size").c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
      height <= 0) {
    return fail("--size wants WxH");
  }
  auto rgba = halvane::embed::decode_png_rgba(*bytes, width, height);
  if (!rgba) return fail(input + ": " + std::move(rgba).error());
  return halvane::embed::bytes_source(*rgba, function,
                                      fs::path(input).filename().string() + " as RGBA");
}

Result<void> run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return fail(std::move(options).error());
  // The function name is checked before any input is read, so a bad name fails without touching
  // files.
  auto function = halvane::embed::split_qualified_name(options->get("function"));
  if (!function) return fail(std::move(function).error());
  // The result starts as the unknown-mode error, so a mode word that matches no branch fails with
  // that text.
  Result<std::string> source = fail("unknown mode \"" + options->mode + "\"");
  if (options->mode == "page") {
    source = page_mode(*options, *function);
  } else if (options->mode == "bytes" || options->mode == "rgba") {
    source = file_mode(*options, *function);
  }
  if (!source) return fail(std::move(source).error());
  // The output is written only after the whole source exists, so a failing mode leaves an existing
  // output file untouched.
  return write_output(options->get("output"), *source);
}

}  // namespace

int main(int argc, char** argv) {
  auto done = run(argc, argv);
  if (!done) {
    // The usage text follows every error, including read, decode and write failures.
    std::fprintf(stderr, "halvane-embed-assets: %s\n%s", done.error().c_str(), kUsage);
    return 1;
  }
  return 0;
}
