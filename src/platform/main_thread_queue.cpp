/*
 * Hands jobs from posting threads to whichever thread calls run_queued, in posting order. Jobs
 * posted before binding wait until bind_to_current_thread supplies the wake; scheduled_ keeps one
 * wake outstanding for many posts.
 */
#include "platform/main_thread_queue.h"

#include <utility>

namespace morvane::platform {

void MainThreadQueue::bind_to_current_thread(Wake wake) {
  std::lock_guard lock(mutex_);
  main_id_ = std::this_thread::get_id();
  wake_ = std::move(wake);
  if (!jobs_.empty() && !scheduled_ && !ended_) scheduled_ = wake_();
}

bool MainThreadQueue::is_current() const {
  std::lock_guard lock(mutex_);
  return main_id_ == std::this_thread::get_id();
}

bool MainThreadQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (!scheduled_ && wake_) {
    // A failed wake refuses the job, so true means it was queued, not that it will run: end() may
    // still drop it.
    if (!wake_()) return false;
    scheduled_ = true;
  }
  jobs_.push_back(std::move(job));
  return true;
}

void MainThreadQueue::run_queued() {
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
    // Runs unlocked, so a job may post more; this loop picks them up.
    job();
  }
}

void MainThreadQueue::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(jobs_);
  }
  // Destroyed outside the lock: dropping a job wakes its waiter.
}

bool MainThreadQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace morvane::platform
