// The GTK main thread's queue: the portable queue woken by an idle source on the GLib default main
// context, and one-shot timers on that context.
#pragma once

#include <chrono>
#include <functional>

#include "shell/main_thread_queue.h"

namespace morvane::shell::gtk {

class MainThread final : public MainThreadQueue {
 public:
  // Makes the calling thread the main thread (the one that runs the GLib default main context).
  void bind_to_current_thread();

  // Main thread: runs `job` there once after `wait`. The id cancels it; 0 when no timer could be set.
  unsigned start_timer(std::chrono::milliseconds wait, std::function<void()> job);
  // Main thread: cancels a timer that has not run yet (0 and ids of timers that ran are ignored).
  void cancel_timer(unsigned id);
};

}  // namespace morvane::shell::gtk
