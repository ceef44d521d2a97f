// Points the per-user data folder's parent at a test folder for one scope.
#pragma once

#include <filesystem>

#include "base/folders.h"

namespace morvane::test {

class ScopedRoamingFolder {
 public:
  explicit ScopedRoamingFolder(const std::filesystem::path& folder) { override_roaming_folder(folder); }
  ~ScopedRoamingFolder() { override_roaming_folder(std::nullopt); }
  ScopedRoamingFolder(const ScopedRoamingFolder&) = delete;
  ScopedRoamingFolder& operator=(const ScopedRoamingFolder&) = delete;
  void point_at(const std::filesystem::path& folder) { override_roaming_folder(folder); }
};

}  // namespace morvane::test
