// Tells a crash loop from a single crash: the shells reload their pages after the web process ends,
// unless it ended `limit` times within `period`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace morvane::shell {

class CrashRate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CrashRate(std::size_t limit = 3, Clock::duration period = std::chrono::seconds(60))
      : limit_(limit), period_(period) {}

  // Records one end at `now`; true when it is the `limit`-th (or later) end within the last `period`.
  bool record(Clock::time_point now) {
    ends_.push_back(now);
    while (!ends_.empty() && now - ends_.front() >= period_) ends_.pop_front();
    if (ends_.size() > limit_) ends_.pop_front();
    return limit_ > 0 && ends_.size() >= limit_;
  }

 private:
  std::size_t limit_;
  Clock::duration period_;
  std::deque<Clock::time_point> ends_;
};

}  // namespace morvane::shell
