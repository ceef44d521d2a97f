#include "shell/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::shell {
namespace {

using namespace std::chrono_literals;

// A stand-in main loop on a thread of its own: a wake-up sets a flag, and the loop drains the queue.
class FakeLoop {
 public:
  explicit FakeLoop(MainThreadQueue& queue, bool wakes = true) : queue_(queue), wakes_(wakes) {}
  ~FakeLoop() { stop(); }

  // Starts the loop thread, binds the queue there and returns once it is bound.
  void start() {
    std::promise<void> bound;
    thread_ = std::thread([this, &bound] {
      queue_.bind_to_current_thread([this] {
        if (!wakes_) return false;
        std::lock_guard lock(mutex_);
        ++wakes_seen_;
        woken_ = true;
        cond_.notify_one();
        return true;
      });
      id_ = std::this_thread::get_id();
      bound.set_value();
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        cond_.wait(lock, [this] { return woken_ || stopping_; });
        if (stopping_) break;
        woken_ = false;
        lock.unlock();
        queue_.run_queued();
        lock.lock();
      }
      lock.unlock();
      queue_.end();
    });
    bound.get_future().wait();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      cond_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::thread::id id() const { return id_; }
  int wakes_seen() {
    std::lock_guard lock(mutex_);
    return wakes_seen_;
  }

 private:
  MainThreadQueue& queue_;
  bool wakes_;
  std::thread thread_;
  std::thread::id id_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool woken_ = false;
  bool stopping_ = false;
  int wakes_seen_ = 0;
};

TEST(MainThreadQueue, JobsFromAnyThreadRunOnTheMainThreadInOrderAndCallsAreAnswered) {
  MainThreadQueue queue;
  std::vector<int> seen;  // main thread only
  std::thread::id ran_on;
  // Posted before the loop binds the queue: they wait for it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.post([&seen, i] { seen.push_back(i); }));
  FakeLoop loop(queue);
  loop.start();

  std::thread worker([&] {
    for (int i = 3; i < 500; ++i) ASSERT_TRUE(queue.post([&seen, i] { seen.push_back(i); }));
    // A read waits behind every earlier post and runs on the main thread.
    auto size = queue.call([&] {
      ran_on = std::this_thread::get_id();
      return seen.size();
    });
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, 500u);
  });
  worker.join();
  EXPECT_EQ(ran_on, loop.id());
  auto copy = queue.call([&] { return seen; });
  ASSERT_TRUE(copy.has_value());
  std::vector<int> expected(500);
  for (int i = 0; i < 500; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(*copy, expected);
  // One wake-up drains everything queued meanwhile: far fewer wake-ups than jobs.
  EXPECT_LT(loop.wakes_seen(), 500);
  EXPECT_FALSE(queue.is_current());
}

TEST(MainThreadQueue, AfterTheEndPostsFailAndWaitingCallersGetNoAnswer) {
  MainThreadQueue queue;
  FakeLoop loop(queue);
  loop.start();
  std::promise<void> inside;
  std::promise<void> release;
  // The loop's last job ends it while a caller's read is still queued behind it.
  ASSERT_TRUE(queue.post([&] {
    inside.set_value();
    release.get_future().wait();
    queue.end();
  }));
  inside.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { return queue.call([] { return 7; }); });
  std::this_thread::sleep_for(50ms);  // lets the waiter queue its read (the result holds either way)
  release.set_value();
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready) << "a waiting caller hung after the end";
  EXPECT_FALSE(waiter.get().has_value());
  EXPECT_TRUE(queue.ended());
  EXPECT_FALSE(queue.post([] {}));
  EXPECT_FALSE(queue.call([] { return 1; }).has_value());
}

TEST(MainThreadQueue, OnTheMainThreadCallsRunAtOnceUntilTheEnd) {
  MainThreadQueue queue;
  queue.bind_to_current_thread([] { return true; });
  EXPECT_TRUE(queue.is_current());
  EXPECT_EQ(queue.call([] { return 5; }), std::optional<int>(5));
  queue.end();
  EXPECT_FALSE(queue.call([] { return 5; }).has_value());
}

TEST(MainThreadQueue, APostThatCannotWakeTheLoopFailsAndDropsTheJob) {
  MainThreadQueue queue;
  FakeLoop loop(queue, /*wakes=*/false);
  loop.start();
  bool ran = false;
  EXPECT_FALSE(queue.post([&ran] { ran = true; }));
  EXPECT_FALSE(queue.call([] { return 1; }).has_value());
  loop.stop();
  EXPECT_FALSE(ran);
}

TEST(MainThreadQueue, ABatchRunsTheMainThreadsPostsAsItClosesUnlessSomethingIsQueuedAhead) {
  MainThreadQueue queue;
  int wakes = 0;
  queue.bind_to_current_thread([&wakes] {
    ++wakes;
    return true;
  });
  std::vector<std::string> seen;
  {
    MainThreadQueue::Batch outer(queue);
    ASSERT_TRUE(queue.post([&] {
      seen.push_back("a");
      // Posted while the held jobs run: the batch is closed, so it waits for the loop.
      queue.post([&] { seen.push_back("d"); });
    }));
    {
      MainThreadQueue::Batch inner(queue);
      ASSERT_TRUE(queue.post([&] { seen.push_back("b"); }));
    }
    EXPECT_TRUE(seen.empty()) << "an inner batch ran the jobs";
    ASSERT_TRUE(queue.post([&] { seen.push_back("c"); }));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(wakes, 1);  // only for d
  queue.run_queued();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));

  // With a job queued ahead, a post in a batch queues behind it rather than overtaking it.
  seen.clear();
  ASSERT_TRUE(queue.post([&] { seen.push_back("queued"); }));
  {
    MainThreadQueue::Batch batch(queue);
    ASSERT_TRUE(queue.post([&] { seen.push_back("later"); }));
  }
  EXPECT_TRUE(seen.empty());
  queue.run_queued();
  EXPECT_EQ(seen, (std::vector<std::string>{"queued", "later"}));

  // Jobs held when the loop ends are dropped, not run.
  seen.clear();
  {
    MainThreadQueue::Batch batch(queue);
    ASSERT_TRUE(queue.post([&] { seen.push_back("held"); }));
    queue.end();
  }
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace morvane::shell
