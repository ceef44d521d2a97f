/*
 * Queue wake-ups and timers become one-shot GLib sources, whose callbacks run as the default main
 * context is iterated.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace morvane::shell::gtk {

void MainThread::bind_to_current_thread() {
  MainThreadQueue::bind_to_current_thread([this] {
    // Default priority, above idle level, keeps queued jobs from waiting behind GTK's redraws.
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

namespace {

struct Timer {
  std::function<void()> job;
  guint id = 0;
  bool ran = false;
};

}  // namespace

unsigned MainThread::start_timer(std::chrono::milliseconds wait, std::function<void()> job) {
  // GLib's destroy notify frees this, after the run or on cancellation.
  auto* timer = new Timer{std::move(job)};
  // A wait of -5 ms becomes 0; cast to guint it would be a huge delay.
  timer->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count() < 0 ? 0 : wait.count()),
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        t->ran = true;
        t->job();
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  // Still valid here because the main thread, busy in this call, cannot have run the timer yet.
  return timer->id;
}

void MainThread::cancel_timer(unsigned id) {
  if (id == 0) return;
  // A source that has run is gone from the context: looking it up first keeps the removal quiet.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
}

}  // namespace morvane::shell::gtk
