/*
 * Works out the folders the program uses, creating or moving some on the way. The functions ending
 * in _for hold the rules and take the base folders as arguments; their counterparts feed them the
 * platform's answers. The application folder and the files folder are settled once, whereas the
 * path of display.json is worked out on each call, so a changed override takes effect. File system
 * errors arrive as error codes and lead to a fallback or are ignored.
 */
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
  // "/usr/bin/" has an empty file name and would not equal "/usr/bin", so the last slash is
  // dropped. The root "/" has no file name either, but no relative part, and is kept.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "a/b/"
  if (installed_bin.empty() || normal != std::filesystem::path(installed_bin)) return app_folder;
  return (user_files ? *user_files : std::filesystem::path(".")) / "Morvane";
}

namespace {

// Moves `legacy` to `target` when only the former exists. `same_family` is the folder that `legacy` must
// not be a spelling of: on a file system that ignores case, <folder>/morvane is <folder>/Morvane itself.
// Returns the folder to use (the legacy one when it could not be moved) and adds a note.
std::filesystem::path adopt_legacy(const std::filesystem::path& legacy, const std::filesystem::path& target,
                                   const std::filesystem::path& same_family,
                                   std::vector<std::string>& notes) {
  std::error_code ec;
  if (!std::filesystem::is_directory(legacy, ec) || std::filesystem::exists(target, ec)) return target;
  // Where case is ignored, `legacy` may be the program's own folder under another spelling;
  // without this test the data folder would be moved into its own subfolder.
  if (std::filesystem::exists(same_family, ec) && std::filesystem::equivalent(legacy, same_family, ec))
    return target;
  // The rename needs the target's parent. If creating it fails, the rename fails too and
  // overwrites `ec`, so the note carries the rename's error.
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::rename(legacy, target, ec);
  if (ec) {
    notes.push_back("kept the web engine's folder " + legacy.string() + " (cannot move it to " +
                    target.string() + ": " + ec.message() + ")");
    return legacy;
  }
  notes.push_back("moved the web engine's folder " + legacy.string() + " to " + target.string());
  return target;
}

}  // namespace

WebEngineFolders web_engine_folders_for(const std::optional<std::filesystem::path>& user_files,
                                        const std::optional<std::filesystem::path>& user_cache) {
  const std::filesystem::path files = user_files ? *user_files : std::filesystem::path(".");
  const std::filesystem::path cache = user_cache ? *user_cache : std::filesystem::path(".");
  WebEngineFolders out;
  // For the data, the target lies inside the family folder, so the same-folder test matters here.
  // For the cache, target and family are one path, and the test for an existing target already
  // covers it.
  out.data = adopt_legacy(files / "morvane", files / "Morvane" / "web", files / "Morvane", out.notes);
  out.cache = adopt_legacy(cache / "morvane", cache / "Morvane", cache / "Morvane", out.notes);
  return out;
}

WebEngineFolders web_engine_folders() {
  return web_engine_folders_for(platform::user_files_folder(), platform::user_cache_folder());
}

std::filesystem::path files_folder() {
  static const std::filesystem::path folder = [] {
    auto folder =
        files_folder_for(application_folder(), build::kInstalledBinFolder, platform::user_files_folder());
    // Equal paths mean that the rule chose the application folder, which is not created here.
    // Creation happens once, with the first call; a folder deleted later is not made again.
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

// Guards roaming_override, which is read and written only under this lock.
std::mutex override_mutex;
std::optional<std::filesystem::path> roaming_override;

std::optional<std::filesystem::path> roaming_folder() {
  {
    // The override is copied out while the lock is held; the inner block releases it before the
    // platform is asked.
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
  // A folder that is missing or cannot be read sets `ec` at once, so the result is 0. An error
  // while stepping ends the scan and keeps the count so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!platform::is_replace_temp_name(path.filename().string(), "display.json")) continue;
    // symlink_status looks at the entry itself; a link is never ours. remove() unlinks the name only,
    // so even an entry swapped for a link in the meantime leaves its target untouched.
    std::error_code status_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    // Each entry has error codes of its own: sharing `ec` would let one file that cannot be
    // removed end the loop.
    std::error_code remove_ec;
    // remove() returns false on failure and also when the name is already gone, so only files
    // removed here are counted.
    if (std::filesystem::remove(path, remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace morvane
