// A value behind one mutual-exclusion lock with the "broken lock" rule: when an operation throws while
// holding the lock, the lock is marked broken and every later user sees the mark (and the value is not
// handed out again).
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace morvane {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) holding the lock and returns its result. When the lock is broken, f does not run and
  // the result is empty (nullopt, or false for an f that returns nothing). When f throws, the lock is
  // marked broken and the exception propagates to the caller.
  template <class F>
  auto with_lock(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard<std::mutex> lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (broken_) return false;
      run(std::forward<F>(f));
      return true;
    } else {
      if (broken_) return std::optional<R>();
      return std::optional<R>(run(std::forward<F>(f)));
    }
  }

  bool broken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

 private:
  template <class F>
  decltype(auto) run(F&& f) {
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace morvane
