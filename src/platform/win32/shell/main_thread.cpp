/*
 * Wakes the portable job queue by posting a private message to a hidden message-only window, whose
 * procedure runs the queued jobs on the thread that owns the window.
 */
#include "platform/win32/shell/main_thread.h"

#include <windows.h>

namespace morvane::platform::win32 {
namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"MorvaneMainThreadQueue";

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrainMessage) {
    auto* queue = reinterpret_cast<MainThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent while the window is being created come before the pointer is stored.
    if (queue) queue->run_queued();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = queue_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  // A second queue in the same process finds the class registered already, which counts as
  // success.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

MainThread::~MainThread() {
  // The window belongs to the main thread; a queue destroyed elsewhere leaves it to the process's end.
  if (window_ && is_current()) DestroyWindow(static_cast<HWND>(window_));
}

bool MainThread::bind_to_current_thread() {
  if (!register_class()) return false;
  HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return false;
  // Set before the wake function is handed over, so that no drain message finds the pointer
  // missing.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = hwnd;
  MainThreadQueue::bind_to_current_thread([hwnd] { return PostMessageW(hwnd, kDrainMessage, 0, 0) != 0; });
  return true;
}

}  // namespace morvane::platform::win32
