#include "platform/files.h"

#include <windows.h>

#include <random>
#include <string>
#include <thread>

namespace morvane::platform {
namespace {

// One WriteFile per chunk until all of `data` is written.
bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool append_to_file(const std::filesystem::path& path, std::string_view data) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the current end of the file, also
  // when other processes append at the same time. Others may read, write and delete it meanwhile.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(file, data);
  ok = ::CloseHandle(file) && ok;
  return ok;
}

bool replace_file(const std::filesystem::path& path, std::string_view data) {
  std::random_device rd;
  std::filesystem::path temp = path;
  temp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(rd());
  HANDLE file =
      ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(file, data) && ::FlushFileBuffers(file);
  ok = ::CloseHandle(file) && ok;
  if (ok) {
    // A reader holding the target open without delete sharing makes the rename fail for a moment
    // (an editor, a virus scanner): retry a few times before giving up.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      const DWORD error = ::GetLastError();
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::DeleteFileW(temp.c_str());
  return false;
}

}  // namespace morvane::platform
