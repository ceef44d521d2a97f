// The Win32 main thread's queue: the portable queue woken by a message to a message-only window (posted
// messages reach it inside modal loops too: a window being dragged, a message box).
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "shell/main_thread_queue.h"

namespace morvane::shell::win32 {

class MainThread final : public MainThreadQueue {
 public:
  MainThread() = default;
  ~MainThread();

  // Makes the calling thread the main thread and creates its message-only window; false when the
  // window cannot be created. Jobs posted before wait for it.
  bool bind_to_current_thread();

  // Main thread, once bound: runs `job` there once after `wait` (a timer of the message-only window).
  // The id cancels it; 0 when no timer could be set.
  unsigned start_timer(std::chrono::milliseconds wait, std::function<void()> job);
  void cancel_timer(unsigned id);
  // Main thread: the timer `id` is due (the message-only window does this on its WM_TIMER).
  void timer_due(unsigned id);

 private:
  void* window_ = nullptr;                            // HWND of the message-only window
  std::map<unsigned, std::function<void()>> timers_;  // main thread only
  unsigned next_timer_ = 1;
};

}  // namespace morvane::shell::win32
