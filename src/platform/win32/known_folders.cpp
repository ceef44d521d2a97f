/*
 * Looks up per-user folders and the program's own path through Win32, giving an empty optional on
 * failure.
 */
#include "platform/known_folders.h"

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace morvane::platform {

std::optional<std::filesystem::path> executable_path() {
  // The path may be longer than MAX_PATH; grow the buffer until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A result equal to the buffer size means the path was cut off, so only a smaller one is
    // accepted. Doubling from 260 makes the eighth and last try 33280 characters.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  // The path copies the text, so the shell's buffer can be freed right after.
  if (SUCCEEDED(hr) && folder && folder[0] != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);  // also required when the call failed
  return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> user_files_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> user_cache_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

}  // namespace morvane::platform
