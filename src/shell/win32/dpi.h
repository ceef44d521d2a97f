// Per-monitor DPI on Windows, with fallbacks for systems (and Wine) that lack or refuse the newer calls.
// The functions are looked up at run time so that the executable also starts where they are missing.
#pragma once

#include <windows.h>

namespace morvane::shell::win32 {

// How the process ended up DPI aware.
enum class DpiAwareness { kPerMonitorV2, kSystem, kUnaware };

// Asks for per-monitor (v2) DPI awareness; when that is refused or missing, for system awareness.
// Called once, before the first window exists.
DpiAwareness make_process_dpi_aware();

// The DPI a window is shown at (96 = scale 1): GetDpiForWindow, else the screen's LOGPIXELSX.
UINT window_dpi(HWND hwnd);

// The window rectangle around a client rectangle for the style at `dpi`: AdjustWindowRectExForDpi,
// else AdjustWindowRectEx (which uses the system DPI).
RECT frame_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi);

}  // namespace morvane::shell::win32
