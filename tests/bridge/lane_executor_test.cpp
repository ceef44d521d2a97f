/*
 * Checks how jobs posted to a lane are run, in what order and on which thread, when a lane counts
 * as idle, and what becomes of its jobs when one throws or the executor shuts down. Jobs record
 * their effects in locals of the test, which they capture by reference. A Gate lets the test wait
 * until a job has reached a point and, where needed, holds the job there until the test opens it.
 */
#include "bridge/lane_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge_harness.h"

namespace morvane::bridge {
namespace {

using test::Gate;

// Sets a flag when destroyed, to tell a job that was dropped from one that ran.
struct DropFlag {
  explicit DropFlag(std::atomic<int>& count) : count(count) {}
  ~DropFlag() { ++count; }
  // A reference, so the counter must outlive every job that carries a flag.
  std::atomic<int>& count;
};

TEST(LaneExecutor, RunsEachLaneInOrderOnItsOwnThread) {
  // Guards runs and both thread sets, which jobs of the two lanes write from different threads.
  std::mutex mutex;
  std::vector<std::pair<Lane, int>> runs;
  std::set<std::thread::id> window_threads, recording_threads;
  Gate done;
  {
    // The executor's scope ends before the results are read below without the mutex.
    LaneExecutor executor;
    for (int i = 0; i < 50; ++i) {
      for (Lane lane : {Lane::kWindow, Lane::kRecording}) {
        // lane and i are copied because the job may run after the loop has moved on.
        executor.post(lane, [&, lane, i] {
          std::lock_guard<std::mutex> lock(mutex);
          runs.emplace_back(lane, i);
          (lane == Lane::kWindow ? window_threads : recording_threads).insert(std::this_thread::get_id());
          // 50 rounds over two lanes give 100 entries; the size is checked under the mutex, so
          // exactly one job sees 100.
          if (runs.size() == 100) done.arrive();
        });
      }
    }
    ASSERT_TRUE(done.wait_arrived(1));
  }
  // The lanes may interleave freely in runs, so only the order within each lane is compared.
  std::vector<int> window_order, recording_order;
  for (auto [lane, i] : runs) (lane == Lane::kWindow ? window_order : recording_order).push_back(i);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(window_order, expected);
  EXPECT_EQ(recording_order, expected);
  ASSERT_EQ(window_threads.size(), 1u);
  ASSERT_EQ(recording_threads.size(), 1u);
  EXPECT_NE(*window_threads.begin(), *recording_threads.begin());
  EXPECT_EQ(window_threads.count(std::this_thread::get_id()), 0u);
}

TEST(LaneExecutor, ALaneIsIdleOnlyWhenNoJobOfItIsQueuedOrRunning) {
  LaneExecutor executor;
  EXPECT_TRUE(executor.idle(Lane::kWindow));
  // The lane that takes no jobs is not idle even on a fresh executor.
  EXPECT_FALSE(executor.idle(Lane::kImmediate));
  Gate running, release, finished;
  // Holds the lane, so that the next job stays queued behind it while idle is asked.
  executor.post(Lane::kWindow, [&] {
    running.arrive();
    release.wait();
  });
  executor.post(Lane::kWindow, [&] { finished.arrive(); });
  ASSERT_TRUE(running.wait_arrived(1));
  EXPECT_FALSE(executor.idle(Lane::kWindow));
  EXPECT_TRUE(executor.idle(Lane::kRecording));
  release.open();
  ASSERT_TRUE(finished.wait_arrived(1));
  // The second job has run; the lane turns idle as it returns (bounded against hangs only).
  for (int i = 0; i < 2000 && !executor.idle(Lane::kWindow); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(executor.idle(Lane::kWindow));
  executor.shutdown();
  // After shutdown the answer is false although nothing is queued or running.
  EXPECT_FALSE(executor.idle(Lane::kWindow));
}

TEST(LaneExecutor, RefusesImmediateJobs) {
  LaneExecutor executor;
  EXPECT_THROW(executor.post(Lane::kImmediate, [] {}), std::invalid_argument);
}

TEST(LaneExecutor, AThrowingJobDoesNotStopItsLane) {
  LaneExecutor executor;
  Gate ran;
  // An exception leaving a thread's function would end the process through std::terminate, so the
  // next job can only arrive if this one was caught.
  executor.post(Lane::kPresence, [] { throw std::runtime_error("x"); });
  executor.post(Lane::kPresence, [&] { ran.arrive(); });
  EXPECT_TRUE(ran.wait_arrived(1));
}

TEST(LaneExecutor, ShutdownFinishesTheRunningJobAndDropsTheQueuedOnes) {
  std::atomic<int> dropped{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> queued_ran{false};
  Gate gate;
  {
    LaneExecutor executor;
    executor.post(Lane::kRecording, [&] {
      gate.arrive();
      gate.wait();
      finished = true;
    });
    ASSERT_TRUE(gate.wait_arrived(1));
    auto flag = std::make_shared<DropFlag>(dropped);
    executor.post(Lane::kRecording, [&, flag] { queued_ran = true; });
    // Gives up the test's own reference, so the count rises when the job holding the last one is
    // destroyed.
    flag.reset();
    // shutdown waits for the running job, which waits for the gate; called on this thread, it
    // would never reach gate.open().
    std::thread closer([&] { executor.shutdown(); });
    // The queued job is destroyed while the running one still waits.
    for (int i = 0; i < 2000 && dropped == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dropped, 1);
    gate.open();
    closer.join();
    EXPECT_TRUE(finished);

    // After shutdown a posted job is destroyed unrun.
    auto late = std::make_shared<DropFlag>(dropped);
    executor.post(Lane::kWindow, [&, late] { queued_ran = true; });
    late.reset();
    // Checked without polling: the refused job must be gone by the time post returns.
    EXPECT_EQ(dropped, 2);
  }
  EXPECT_FALSE(queued_ran);
}

TEST(LaneExecutor, DestructionWithoutJobsOrWithIdleWorkersIsClean) {
  { LaneExecutor unused; }
  Gate ran;
  {
    LaneExecutor executor;
    executor.post(Lane::kWindow, [&] { ran.arrive(); });
    ASSERT_TRUE(ran.wait_arrived(1));
    executor.shutdown();
    // A repeated shutdown must do no harm, nor the destructor that follows it.
    executor.shutdown();
  }
}

}  // namespace
}  // namespace morvane::bridge
