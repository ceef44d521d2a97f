/*
 * Looks for the export in the ntdll already loaded, taking no reference to release; builds without
 * _WIN32 answer a constant.
 */
#include "support/platform_facts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::test {

bool running_under_wine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace morvane::test
