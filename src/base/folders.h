// The application folder (logs, recordings, the encoder) and the per-user data folder (display.json).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Folder of the running executable; "." when its path is unknown or has no folder part.
// Never created or tested.
std::filesystem::path application_folder();

// The folder of the files the program writes besides the settings: the logs and the recordings. It is the
// application folder, except for the copy that the system's package installs (Linux: /usr/bin, which
// users cannot write): that copy writes them to <user files folder>/Morvane (default
// ~/.local/share/Morvane), created when resolved. The encoder is always looked for in the application
// folder.
std::filesystem::path files_folder();

// files_folder's rule: `user_files`/Morvane when `app_folder` is `installed_bin` (not empty), else
// `app_folder`; ./Morvane when there is no user files folder.
std::filesystem::path files_folder_for(const std::filesystem::path& app_folder,
                                       std::string_view installed_bin,
                                       const std::optional<std::filesystem::path>& user_files);

// The per-user data folder for a given roaming application-data folder: <folder>/Morvane, or
// ./Morvane when there is none.
std::filesystem::path data_folder_for(const std::optional<std::filesystem::path>& roaming);

// Where the web engine keeps a player's site storage (local storage, databases, cookies it keeps) and its
// cache, beside the program's other files: <user files folder>/Morvane/web and <user cache folder>/Morvane
// (Linux: ~/.local/share/Morvane/web, ~/.cache/Morvane). Earlier versions let the engine name them after
// the executable (<user files>/morvane, <user cache>/morvane); such a folder is moved into place when the
// new one does not exist yet, so the site's storage is kept. `notes` say what was moved, or why a folder
// could not be (then the old one is used as it is).
struct WebEngineFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
  std::vector<std::string> notes;
};
WebEngineFolders web_engine_folders();
WebEngineFolders web_engine_folders_for(const std::optional<std::filesystem::path>& user_files,
                                        const std::optional<std::filesystem::path>& user_cache);

// Path of display.json. Creates the per-user data folder with its parents on every call; a failure to
// create it is ignored.
std::filesystem::path display_config_path();

// Puts the per-user data folder under `roaming` instead of the system's roaming application-data
// folder, until called again with nullopt. For tests: every platform's folder lookup is reached
// through the same path, without changing the process environment.
void override_roaming_folder(std::optional<std::filesystem::path> roaming);

// Removes what a save cut short (a signal, a power loss) left in the per-user data folder `folder`: the
// regular files whose names pass platform::is_replace_temp_name for display.json. Links, folders and every
// other name are left alone, nothing is followed or descended into, and failures are ignored. Run once at
// start, before anything saves. Returns how many files it removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace morvane
