// Folders the system knows about: where the running executable lies and where per-user settings go.
#pragma once

#include <filesystem>
#include <optional>

namespace morvane::platform {

// Full path of the running executable, or nullopt when it cannot be obtained.
std::optional<std::filesystem::path> executable_path();

// The user's roaming application-data folder (Linux: $XDG_CONFIG_HOME, else ~/.config), or nullopt
// when no home folder resolves.
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's folder for application files (Linux: $XDG_DATA_HOME, else ~/.local/share; Windows: the local
// application-data folder), or nullopt when none resolves.
std::optional<std::filesystem::path> user_files_folder();

// The user's folder for caches (Linux: $XDG_CACHE_HOME, else ~/.cache; Windows: the local application-data
// folder), or nullopt when none resolves.
std::optional<std::filesystem::path> user_cache_folder();

}  // namespace morvane::platform
