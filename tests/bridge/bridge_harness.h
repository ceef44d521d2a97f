// A dispatcher wired to the recording fakes, with a manual executor and hooks that record instead of
// logging, sleeping or writing files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatch.h"
#include "support/fake_platform.h"

namespace morvane::test {

// Collects answers from any thread; counts every call of the reply function.
class Replies {
 public:
  bridge::ReplyFn fn() {
    return [this](bridge::Reply reply) {
      std::lock_guard<std::mutex> lock(mutex_);
      replies_.push_back(std::move(reply));
      changed_.notify_all();
    };
  }
  std::vector<bridge::Reply> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_.size();
  }
  // Waits (bounded, against hangs only) until at least n answers have come.
  bool wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return replies_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<bridge::Reply> replies_;
};

// Keeps posted jobs until the test runs (or discards) them.
class ManualExecutor : public bridge::Executor {
 public:
  struct Posted {
    bridge::Lane lane;
    std::function<void()> job;
  };
  void post(bridge::Lane lane, std::function<void()> job) override {
    if (fail_posts) throw std::runtime_error("executor refused the job");
    posted.push_back({lane, std::move(job)});
  }
  void run_all() {
    while (!posted.empty()) {
      auto next = std::move(posted.front());
      posted.erase(posted.begin());
      next.job();
    }
  }
  std::vector<bridge::Lane> lanes() const {
    std::vector<bridge::Lane> out;
    for (const auto& p : posted) out.push_back(p.lane);
    return out;
  }
  bool idle(bridge::Lane lane) const override { return idle_lanes.count(lane) != 0; }
  std::set<bridge::Lane> idle_lanes;  // lanes reported idle (none by default)
  bool fail_posts = false;
  std::vector<Posted> posted;
};

// A one-shot gate that a fake body waits on.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  void arrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  bool wait_arrived(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

struct Harness {
  FakeApp app;
  FakeWindow& main = app.add_window("main");
  FakeWindow& audio = app.add_window("audio");
  FakePresence presence;
  FakeRecorder recorder;
  CallLog logs;
  CallLog pauses;
  CallLog saves;

  bridge::Hooks hooks() {
    return bridge::Hooks{
        [this](std::string_view line) { logs.add(std::string(line)); },
        [this](std::chrono::milliseconds pause) { pauses.add(std::to_string(pause.count()) + "ms"); },
        [this](std::string_view mode, std::string_view res) {
          saves.add(std::string(mode) + " | " + std::string(res));
        },
    };
  }
  bridge::Services services() { return bridge::Services{app, presence, recorder}; }

  // Nothing observable happened: no window call, log, pause, save, presence update or recorder call.
  bool untouched() const {
    return app.journal().empty() && logs.entries().empty() && pauses.entries().empty() &&
           saves.entries().empty() && presence.updates().empty() && recorder.calls().empty();
  }
};

}  // namespace morvane::test
