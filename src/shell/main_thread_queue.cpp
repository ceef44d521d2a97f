#include "shell/main_thread_queue.h"

#include <utility>

namespace morvane::shell {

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
  // Held for the batch's end: it overtakes nothing, as nothing is queued, and later posts queue behind it.
  if (batches_ > 0 && jobs_.empty() && main_id_ == std::this_thread::get_id()) {
    held_.push_back(std::move(job));
    return true;
  }
  if (!scheduled_ && wake_) {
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
    job();
  }
}

MainThreadQueue::Batch::Batch(MainThreadQueue& queue) : queue_(queue) {
  std::lock_guard lock(queue_.mutex_);
  ++queue_.batches_;
}

MainThreadQueue::Batch::~Batch() {
  std::unique_lock lock(queue_.mutex_);
  if (--queue_.batches_ > 0) return;
  // With the batch closed, what a held job posts goes to the queue, behind the jobs still held.
  while (!queue_.held_.empty() && !queue_.ended_) {
    std::function<void()> job = std::move(queue_.held_.front());
    queue_.held_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  std::deque<std::function<void()>> dropped;
  dropped.swap(queue_.held_);
  lock.unlock();
}

void MainThreadQueue::end() {
  std::deque<std::function<void()>> dropped;
  std::deque<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(jobs_);
    held.swap(held_);
  }
  // Destroyed outside the lock: dropping a job wakes its waiter.
}

bool MainThreadQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace morvane::shell
