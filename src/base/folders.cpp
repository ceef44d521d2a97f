#include "base/folders.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

#include "base/app_config.h"
#include "base/build_config.h"
#include "platform/files.h"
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

std::filesystem::path files_folder_for(const std::filesystem::path& app_folder,
                                       std::string_view installed_bin,
                                       const std::optional<std::filesystem::path>& user_files) {
  auto normal = app_folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "a/b/"
  if (installed_bin.empty() || normal != std::filesystem::path(installed_bin)) return app_folder;
  return (user_files ? *user_files : std::filesystem::path(".")) / "Morvane";
}

std::filesystem::path files_folder() {
  static const std::filesystem::path folder = [] {
    auto folder =
        files_folder_for(application_folder(), build::kInstalledBinFolder, platform::user_files_folder());
    if (folder != application_folder()) {
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
    }
    return folder;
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

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!platform::is_replace_temp_name(path.filename().string(), "display.json")) continue;
    // symlink_status looks at the entry itself; a link is never ours. remove() unlinks the name only,
    // so even an entry swapped for a link in the meantime leaves its target untouched.
    std::error_code status_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(path, remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace morvane
