#include "platform/crash_handler.h"

#include <windows.h>
// dbghelp.h after windows.h.
#include <dbghelp.h>

#include <cstring>
#include <string>

namespace morvane::platform {
namespace {

wchar_t report_path[32768];

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  HANDLE file =
      ::CreateFileW(report_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = ::GetCurrentThreadId();
    info.ExceptionPointers = exception;
    info.ClientPointers = FALSE;
    ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file,
                        static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo),
                        exception ? &info : nullptr, nullptr, nullptr);
    ::CloseHandle(file);
  }
  // The process ends with the exception code as its status, without the system's crash dialog (which
  // a game in full screen would hide).
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool install_crash_handler(const std::filesystem::path& report) {
  const std::wstring path = report.wstring();
  if (path.empty() || path.size() >= sizeof report_path / sizeof report_path[0]) return false;
  std::memcpy(report_path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  // dbghelp is loaded now, not while the process is failing.
  ::LoadLibraryW(L"dbghelp.dll");
  ::SetUnhandledExceptionFilter(on_unhandled_exception);
  return true;
}

}  // namespace morvane::platform
