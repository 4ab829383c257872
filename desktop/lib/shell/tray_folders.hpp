// The tray's picture folders in the temporary folder: each run of the program makes one,
// "halvane-tray-<pid>-XXXXXX" (mode 0700), and removes it when its event loop ends. A run that is
// killed leaves its folder behind; the next run removes such folders at start.
//
//   gchar* made = g_dir_make_tmp(tray_folder_template().c_str(), &error);
//   remove_abandoned_tray_folders(g_get_tmp_dir());
#pragma once

#include <filesystem>
#include <string>

namespace halvane::shell {

// The template of this process's folder, for g_dir_make_tmp or mkdtemp (a name, no path).
std::string tray_folder_template();

// Removes, from `temporary_folder`, the folders of the program's own naming whose process is
// gone and that belong to this user: only real folders (never a link, which is not followed),
// holding only files. A folder of a live process, of another user, or of any other name or kind
// stays, as does anything that can't be checked. Returns how many it removed. Best effort: a
// failure leaves the folder as it is.
int remove_abandoned_tray_folders(const std::filesystem::path& temporary_folder);

}  // namespace halvane::shell
