// The application folder (logs, recordings, the encoder) and the per-user data folder (display.json).
#pragma once

#include <filesystem>
#include <optional>

namespace morvane {

// Folder of the running executable; "." when its path is unknown or has no folder part.
// Never created or tested.
std::filesystem::path application_folder();

// The per-user data folder for a given roaming application-data folder: <folder>/Morvane, or
// ./Morvane when there is none.
std::filesystem::path data_folder_for(const std::optional<std::filesystem::path>& roaming);

// Path of display.json. Creates the per-user data folder with its parents on every call; a failure to
// create it is ignored.
std::filesystem::path display_config_path();

// Puts the per-user data folder under `roaming` instead of the system's roaming application-data
// folder, until called again with nullopt. For tests: every platform's folder lookup is reached
// through the same path, without changing the process environment.
void override_roaming_folder(std::optional<std::filesystem::path> roaming);

}  // namespace morvane
