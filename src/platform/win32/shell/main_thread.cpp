#include "platform/win32/shell/main_thread.h"

#include <windows.h>

namespace morvane::platform::win32 {
namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"MorvaneMainThreadQueue";

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrainMessage) {
    auto* queue = reinterpret_cast<MainThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  std::lock_guard lock(mutex_);
  main_id_ = std::this_thread::get_id();
  window_ = hwnd;
  // Jobs posted before the window existed are drained with the first message.
  if (!jobs_.empty() && !scheduled_) scheduled_ = PostMessageW(hwnd, kDrainMessage, 0, 0) != 0;
  return true;
}

bool MainThread::is_current() const {
  std::lock_guard lock(mutex_);
  return main_id_ == std::this_thread::get_id();
}

bool MainThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (!scheduled_ && window_) {
    // One message drains the whole queue, so jobs keep the order in which they were posted.
    if (!PostMessageW(static_cast<HWND>(window_), kDrainMessage, 0, 0)) return false;
    scheduled_ = true;
  }
  jobs_.push_back(std::move(job));
  return true;
}

void MainThread::run_queued() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty() || ended_) {
        scheduled_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void MainThread::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(jobs_);
  }
  // Destroyed outside the lock: dropping a job wakes its waiter.
}

bool MainThread::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace morvane::platform::win32
