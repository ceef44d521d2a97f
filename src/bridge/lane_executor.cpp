#include "bridge/lane_executor.h"

#include <stdexcept>
#include <utility>

namespace morvane::bridge {
namespace {

std::size_t lane_index(Lane lane) {
  switch (lane) {
    case Lane::kWindow:
      return 0;
    case Lane::kRecording:
      return 1;
    case Lane::kPresence:
      return 2;
    case Lane::kImmediate:
      break;
  }
  throw std::invalid_argument("immediate calls are not posted to a lane");
}

}  // namespace

LaneExecutor::~LaneExecutor() {
  shutdown();
}

void LaneExecutor::post(Lane lane, std::function<void()> job) {
  Worker& worker = workers_[lane_index(lane)];
  std::function<void()> dropped;  // destroyed outside the lock: its destructor may answer a call
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      dropped = std::move(job);
    } else {
      worker.queue.push_back(std::move(job));
      ++worker.unfinished;
      if (!worker.thread.joinable()) worker.thread = std::thread([this, &worker] { run(worker); });
    }
  }
  worker.wake.notify_one();
}

void LaneExecutor::run(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    worker.wake.wait(lock, [&] { return stopping_ || !worker.queue.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(worker.queue.front());
    worker.queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job owns its errors; one that escapes must not end the worker or the process.
    }
    job = nullptr;
    lock.lock();
    --worker.unfinished;
  }
}

bool LaneExecutor::idle(Lane lane) const {
  if (lane == Lane::kImmediate) return false;
  const Worker& worker = workers_[lane_index(lane)];
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopping_ && worker.unfinished == 0;
}

void LaneExecutor::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Worker& worker : workers_) {
      for (auto& job : worker.queue) dropped.push_back(std::move(job));
      worker.queue.clear();
    }
  }
  for (Worker& worker : workers_) worker.wake.notify_all();
  dropped.clear();
  std::lock_guard<std::mutex> joining(join_mutex_);
  for (Worker& worker : workers_) {
    if (!worker.thread.joinable()) continue;
    // A job that shuts its own executor down cannot wait for itself; its worker ends on its own.
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();
    } else {
      worker.thread.join();
    }
  }
}

}  // namespace morvane::bridge
