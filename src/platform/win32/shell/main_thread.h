// The Win32 main thread's queue: the portable queue woken by a message to a message-only window (posted
// messages reach it inside modal loops too: a window being dragged, a message box).
#pragma once

#include "platform/main_thread_queue.h"

namespace morvane::platform::win32 {

class MainThread final : public MainThreadQueue {
 public:
  MainThread() = default;
  ~MainThread();

  // Makes the calling thread the main thread and creates its message-only window; false when the
  // window cannot be created. Jobs posted before wait for it.
  bool bind_to_current_thread();

 private:
  void* window_ = nullptr;  // HWND of the message-only window
};

}  // namespace morvane::platform::win32
