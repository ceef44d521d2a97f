// The GTK main thread's queue: the portable queue woken by an idle source on the GLib default main
// context.
#pragma once

#include "platform/main_thread_queue.h"

namespace morvane::platform::gtk {

class MainThread final : public MainThreadQueue {
 public:
  // Makes the calling thread the main thread (the one that runs the GLib default main context).
  void bind_to_current_thread();
};

}  // namespace morvane::platform::gtk
