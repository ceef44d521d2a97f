#include "base/folders.h"

#include <mutex>
#include <system_error>

#include "platform/known_folders.h"

namespace morvane {

std::filesystem::path application_folder() {
  static const std::filesystem::path folder = [] {
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return std::filesystem::path(".");
    return exe->parent_path();
  }();
  return folder;
}

std::filesystem::path data_folder_for(const std::optional<std::filesystem::path>& roaming) {
  return (roaming ? *roaming : std::filesystem::path(".")) / "Morvane";
}

namespace {

std::mutex override_mutex;
std::optional<std::filesystem::path> roaming_override;

std::optional<std::filesystem::path> roaming_folder() {
  {
    std::lock_guard lock(override_mutex);
    if (roaming_override) return roaming_override;
  }
  return platform::roaming_app_data_folder();
}

}  // namespace

void override_roaming_folder(std::optional<std::filesystem::path> roaming) {
  std::lock_guard lock(override_mutex);
  roaming_override = std::move(roaming);
}

std::filesystem::path display_config_path() {
  auto folder = data_folder_for(roaming_folder());
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "display.json";
}

}  // namespace morvane
