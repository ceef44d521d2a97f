// Carries work from any thread to the Win32 main thread, in the order it was posted, through a
// message-only window (posted messages reach it inside modal loops too: a window being dragged, a
// message box). A thread other than the main thread that needs an answer waits for it; the main thread
// never waits. Once the main loop has ended, posting fails and waiting callers get no answer instead of
// waiting forever.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace morvane::platform::win32 {

class MainThread {
 public:
  MainThread() = default;
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Makes the calling thread the main thread and creates its message-only window; false when the
  // window cannot be created.
  bool bind_to_current_thread();
  bool is_current() const;

  // Queues `job` for the main thread; false (and the job is dropped) once the loop has ended. Jobs
  // posted before the queue is bound wait for it.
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

  // Main thread: runs the jobs queued so far (the message-only window does this on its message).
  void run_queued();

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool ended_ = false;
  void* window_ = nullptr;  // HWND of the message-only window
  std::thread::id main_id_ = std::this_thread::get_id();
};

}  // namespace morvane::platform::win32
