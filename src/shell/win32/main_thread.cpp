/*
 * Ties the portable job queue and one-shot timers to a hidden window's messages. A posted job
 * wakes the thread with kDrainMessage, and a due timer arrives as WM_TIMER; the window procedure
 * passes both to the MainThread stored in the window. Timers need bind_to_current_thread() first.
 */
#include "shell/win32/main_thread.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace morvane::shell::win32 {
namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"MorvaneMainThreadQueue";

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrainMessage || message == WM_TIMER) {
    auto* queue = reinterpret_cast<MainThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!queue) return 0;
    if (message == kDrainMessage) {
      queue->run_queued();
    } else {
      queue->timer_due(static_cast<unsigned>(wparam));
    }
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
  // A class left registered by an earlier bind serves as well.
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
  // Set before the wake-up function is handed over, since the window procedure drops drain
  // messages while this pointer is null.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = hwnd;
  MainThreadQueue::bind_to_current_thread([hwnd] { return PostMessageW(hwnd, kDrainMessage, 0, 0) != 0; });
  return true;
}

unsigned MainThread::start_timer(std::chrono::milliseconds wait, std::function<void()> job) {
  if (!window_ || !is_current() || ended()) return 0;
  unsigned id = next_timer_++;
  // When the counter wraps, 0 is skipped because it means that no timer was set.
  if (next_timer_ == 0) next_timer_ = 1;
  // A zero or negative wait is raised to the system's minimum rather than refused.
  const auto ms = static_cast<UINT>(
      std::clamp<std::chrono::milliseconds::rep>(wait.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (!SetTimer(static_cast<HWND>(window_), id, ms, nullptr)) return 0;
  timers_[id] = std::move(job);
  return id;
}

void MainThread::cancel_timer(unsigned id) {
  if (timers_.erase(id) > 0) KillTimer(static_cast<HWND>(window_), id);
}

void MainThread::timer_due(unsigned id) {
  // Window timers repeat: each one runs its job once.
  KillTimer(static_cast<HWND>(window_), id);
  auto found = timers_.find(id);
  // A WM_TIMER already in the message queue survives KillTimer, so a cancelled timer can still get
  // here and finds no job.
  if (found == timers_.end() || ended()) return;
  // Taken out of the map before it runs, so the job may start or cancel timers without destroying
  // itself.
  std::function<void()> job = std::move(found->second);
  timers_.erase(found);
  job();
}

}  // namespace morvane::shell::win32
