// The user's three XDG homes (configuration, data, cache) as the program's own steps reach them,
// and as the libraries (GLib, GTK, the web engine and its sandbox) are sent to them. POSIX only.
//
// Each home is named as the XDG rules name it: $XDG_CONFIG_HOME, $XDG_DATA_HOME or
// $XDG_CACHE_HOME when it holds an absolute path, else $HOME/.config, $HOME/.local/share or
// $HOME/.cache ($HOME, else the account's home folder). It is then split for the folder checks
// (CheckedPath): a home under $HOME is checked from $HOME itself down, so that ~/.local is the
// user's like the folders below it, and only the folders above $HOME are the system's; a home
// outside $HOME is checked from its first folder that is not root's (or missing). Run as root
// with a home whose top folder (that first checked one) is another user's, what the steps make
// there is given to that user (CheckedPath::given_to).
//
// The libraries write in those homes by path, with no checks of their own, and the web engine's
// sandbox can't bind a folder reached through a link. So at start-up, before GTK or GLib is
// used, settle_user_homes() hands them each home's real folder, once it has passed the checks
// (made where missing), through XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME. A home that
// is refused, that can't be named, or that is another user's while the program runs as root gets
// a private folder of the program's own instead, so that nothing of theirs lands there. The
// program's own steps keep the homes as they were named, and keep answering a refused one with
// its refusal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace halvane::platform {

struct UserHomes {
  std::optional<CheckedPath> config;
  std::optional<CheckedPath> data;
  std::optional<CheckedPath> cache;
};

// The homes that the environment names as it is now, split and with their owner.
UserHomes user_homes_from_environment();

// The homes that the program's own steps use: those that settle_user_homes() fixed at start-up
// for the rest of the process (the one piece of process-wide state here, set once while the
// process has a single thread and only read afterwards); in a process that never settles them
// (the tests), those of the environment at each call.
UserHomes user_homes();

// A folder of the program's own (mode 0700) in the temporary folder, removed with everything in
// it when the object goes.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // Empty when there is none.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folders that the libraries are sent to, and the private one that holds those of the homes
// they can't be sent to (if any), for as long as the object lives.
struct LibraryHomes {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path cache;
  PrivateFolder private_folder;
};

// Each home's folder for the libraries: its real folder (made where it is missing) when it passes
// the checks and is not another user's while the program runs as root; else a folder named after
// it in one private folder, "halvane-homes-XXXXXX" in `temporary_folder`.
// Fails only when that private folder can't be made.
Result<LibraryHomes> prepare_library_homes(const UserHomes& homes,
                                           const std::filesystem::path& temporary_folder);

// The start-up step: fixes user_homes() to the environment's homes, prepares the libraries'
// folders (in the system's temporary folder) and sets XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME to them. Call it once, before GTK or GLib is used and while the process has one
// thread (setenv); the result must outlive everything that uses the libraries. A second call
// fails.
Result<LibraryHomes> settle_user_homes();

}  // namespace halvane::platform
