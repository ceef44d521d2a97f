#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "platform/win32/text.h"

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
  temp += win32::widen(replace_temp_suffix(::GetCurrentProcessId(), rd()));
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

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Shared for reading, writing and deletion, so holding it open never gets in another process's way;
  // OPEN_EXISTING never creates anything. A reparse point is followed, as a symbolic link is on POSIX.
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  // The handle decides: a disk file that is not a folder (a folder cannot be opened without
  // FILE_FLAG_BACKUP_SEMANTICS anyway); pipes, consoles and devices such as NUL are not disk files.
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ::GetFileSizeEx(file, &size) &&
      size.QuadPart >= 0 && static_cast<unsigned long long>(size.QuadPart) <= max_bytes) {
    // One byte more than allowed tells a file that grew past the bound since its size was read.
    const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    std::string text(std::min<std::size_t>(limit, static_cast<std::size_t>(size.QuadPart) + 1), '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < limit) {
      if (got == text.size()) text.resize(std::min(limit, text.size() * 2 + 64));
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 20));
      DWORD n = 0;
      if (!::ReadFile(file, text.data() + got, want, &n, nullptr)) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    if (!failed && got <= max_bytes) {
      text.resize(got);
      out = std::move(text);
    }
  }
  ::CloseHandle(file);
  return out;
}

}  // namespace morvane::platform
