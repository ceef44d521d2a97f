#include "platform/gtk/main_thread.h"

#include <glib.h>

namespace morvane::platform::gtk {

void MainThread::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  main_id_ = std::this_thread::get_id();
}

bool MainThread::is_current() const {
  std::lock_guard lock(mutex_);
  return main_id_ == std::this_thread::get_id();
}

bool MainThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    // One source drains the whole queue, so jobs keep the order in which they were posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::drain, this, nullptr);
  }
  return true;
}

int MainThread::drain(void* self) {
  static_cast<MainThread*>(self)->run_queued();
  return G_SOURCE_REMOVE;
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

}  // namespace morvane::platform::gtk
