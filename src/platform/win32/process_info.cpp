#include "platform/process_info.h"

#include <windows.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/win32/text.h"

namespace morvane::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = win32::widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buffer.size()) return win32::narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n);  // n is the size needed, with the terminating null
  }
}

std::string os_error_text(int code) {
  return win32::win32_error_text(static_cast<std::uint32_t>(code));
}

void use_parent_console() {
  // A GUI-subsystem program starts with no console; its standard handles are empty unless the caller
  // redirected them.
  auto leads_nowhere = [](DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
  };
  const bool out = leads_nowhere(STD_OUTPUT_HANDLE), err = leads_nowhere(STD_ERROR_HANDLE);
  if (!out && !err) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace morvane::platform
