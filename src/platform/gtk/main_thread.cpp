/*
 * Queued work reaches the GLib loop through one-shot idle sources.
 */
#include "platform/gtk/main_thread.h"

#include <glib.h>

namespace morvane::platform::gtk {

void MainThread::bind_to_current_thread() {
  MainThreadQueue::bind_to_current_thread([this] {
    // Default priority runs this ahead of GTK's redraws; `this` must outlive the source.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<MainThread*>(self)->run_queued();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return true;
  });
}

}  // namespace morvane::platform::gtk
