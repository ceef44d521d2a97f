// Carries work from any thread to the main thread, in the order it was posted. A thread other than the
// main thread that needs an answer waits for it; the main thread never waits. Once the main loop has
// ended, posting fails and waiting callers get no answer instead of waiting forever.
//
// The toolkit's part is the wake-up: a function that asks the main loop to call run_queued() soon (an
// idle source on GLib, a posted message on Win32). One wake-up drains the whole queue.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace morvane::shell {

class MainThreadQueue {
 public:
  // Asks the main loop to call run_queued(); false when it cannot. Called with the queue's lock held,
  // so it must only schedule, never run jobs.
  using Wake = std::function<bool()>;

  MainThreadQueue() = default;
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Makes the calling thread the main thread, woken by `wake`. Jobs posted before wait for this.
  void bind_to_current_thread(Wake wake);
  bool is_current() const;

  // Queues `job` for the main thread; false (and the job is dropped) once the loop has ended or when the
  // main loop cannot be woken.
  bool post(std::function<void()> job);

  // Runs `f` on the main thread and returns its result: at once when called there, otherwise queued
  // behind earlier posts while the caller waits. Empty when the loop has ended before `f` ran.
  template <class F>
  auto call(F&& f) -> std::optional<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if (is_current()) {
      if (ended()) return std::nullopt;
      return std::optional<R>(f());
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    // A job dropped without running destroys the promise, so the waiter sees a broken promise.
    if (!post([promise, fn = std::forward<F>(f)]() mutable { promise->set_value(fn()); }))
      return std::nullopt;
    promise.reset();
    try {
      return std::optional<R>(answer.get());
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  // Called on the main thread when its loop has ended: later posts fail and queued jobs are dropped.
  void end();
  bool ended() const;

  // Main thread, on the wake-up: runs the jobs queued so far, and those queued while they run.
  void run_queued();

  // Main thread, around the handling of one event of the loop (a page's call): jobs the main thread posts
  // while the batch is open, with nothing queued ahead of them, run when it closes, in order, in the same
  // turn of the loop instead of a later one. Batches nest; the outermost one runs the jobs.
  class Batch {
   public:
    explicit Batch(MainThreadQueue& queue);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    MainThreadQueue& queue_;
  };

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::deque<std::function<void()>> held_;  // posted by the main thread while a batch is open
  int batches_ = 0;
  Wake wake_;
  bool scheduled_ = false;
  bool ended_ = false;
  std::thread::id main_id_ = std::this_thread::get_id();
};

}  // namespace morvane::shell
