/*
 * Finds the newer DPI calls of user32 by name and falls back step by step when one is missing or
 * fails. The awareness set for the process decides which DPI values the other two functions get
 * from the system.
 */
#include "shell/win32/dpi.h"

namespace morvane::shell::win32 {
namespace {

template <class F>
F user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

DpiAwareness make_process_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAware = BOOL(WINAPI*)();
  if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return DpiAwareness::kPerMonitorV2;
  }
  if (auto set_aware = user32_function<SetAware>("SetProcessDPIAware")) {
    if (set_aware()) return DpiAwareness::kSystem;
  }
  return DpiAwareness::kUnaware;
}

UINT window_dpi(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up on the first call only; a null result is kept too.
  static const auto get_dpi = user32_function<GetDpi>("GetDpiForWindow");
  if (get_dpi && hwnd) {
    // Zero means the call failed, for example on an invalid window, so the screen's value is used
    // instead.
    if (UINT dpi = get_dpi(hwnd)) return dpi;
  }
  UINT dpi = 96;
  if (HDC screen = GetDC(nullptr)) {
    int pixels = GetDeviceCaps(screen, LOGPIXELSX);
    if (pixels > 0) dpi = static_cast<UINT>(pixels);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

RECT frame_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT frame = client;
  if (adjust_for_dpi && adjust_for_dpi(&frame, style, FALSE, ex_style, dpi)) return frame;
  // Starts again from the client rectangle, in case the failed call changed the copy.
  frame = client;
  if (!AdjustWindowRectEx(&frame, style, FALSE, ex_style)) return client;
  return frame;
}

}  // namespace morvane::shell::win32
