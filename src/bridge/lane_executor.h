// The standard Executor: one serial worker thread per lane, started at the lane's first job. Jobs on
// one lane run one at a time in the order posted; lanes never wait for each other.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bridge/dispatch.h"

namespace morvane::bridge {

class LaneExecutor final : public Executor {
 public:
  LaneExecutor() = default;
  ~LaneExecutor() override;  // shutdown()
  LaneExecutor(const LaneExecutor&) = delete;
  LaneExecutor& operator=(const LaneExecutor&) = delete;

  // Throws std::invalid_argument for kImmediate. After shutdown the job is destroyed without running.
  void post(Lane lane, std::function<void()> job) override;
  // False for kImmediate, and once shut down.
  bool idle(Lane lane) const override;

  // Stops taking jobs, lets each worker finish the job it is running, destroys the queued jobs unrun
  // and joins the workers. Idempotent. A running job that waits for the UI thread must be able to
  // finish (the shell fails window operations once its loop has ended), or this waits for it.
  void shutdown();

 private:
  // Each worker sleeps on its own condition: a job wakes only the worker of its lane.
  struct Worker {
    std::deque<std::function<void()>> queue;
    std::size_t unfinished = 0;  // queued or running
    std::condition_variable wake;
    std::thread thread;
  };
  void run(Worker& worker);

  mutable std::mutex mutex_;
  std::mutex join_mutex_;
  bool stopping_ = false;
  std::array<Worker, 3> workers_;  // kWindow, kRecording, kPresence
};

}  // namespace morvane::bridge
