// The one-copy rule between real processes (instance_probe) on the real platform: Unix sockets and flock
// here, named pipes and a named mutex under Wine. Each test uses endpoint names of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <cstdlib>
#endif

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tells apart the tests of one process; the process id in app_ tells apart test processes running
// at the same time.
std::atomic<int> counter{0};

// Starts copies of the probe that compete for one endpoint name, app_, and follows them through
// the result file each one writes. A copy in "hold" or "hang" mode that became first runs until
// stop() creates its stop file, so a test has to end it that way or kill it.
class InstanceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // The probes inherit it: their endpoint and lock live in this test's folder.
    ::setenv("XDG_RUNTIME_DIR", dir_.path().string().c_str(), 1);
#endif
    app_ = "MorvaneTest" + std::to_string(platform::current_process_id()) + "x" + std::to_string(counter++);
  }

  // The probe is expected in the same folder as the test program.
  std::filesystem::path probe() const {
    auto exe = platform::executable_path();
#ifdef _WIN32
    return exe->parent_path() / "instance_probe.exe";
#else
    return exe->parent_path() / "instance_probe";
#endif
  }

  std::string result(const std::string& name) const {
    return (dir_.path() / name).string();
  }

  // An empty bound leaves the fourth argument out, so the probe keeps its default timing. The
  // check is EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<platform::ChildProcess> start(const std::string& name, const std::string& mode,
                                                const std::string& bound = "") {
    std::vector<std::string> args{app_, result(name), mode};
    if (!bound.empty()) args.push_back(bound);
    platform::ChildStart started = platform::start_child_process(probe(), args);
    EXPECT_TRUE(started.process) << started.error;
    return std::move(started.process);
  }

  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(result(name)));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Waits until the result file has at least `count` lines.
  std::vector<std::string> wait_lines(const std::string& name, std::size_t count,
                                      std::chrono::milliseconds limit = 30s) const {
    // When the limit passes, whatever lines exist are returned, so a missing line shows up as a
    // failed comparison instead of a test that hangs.
    const auto deadline = Clock::now() + limit;
    while (lines(name).size() < count && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return lines(name);
  }

  // The probe polls for this file every 20 ms, then leaves main normally, which lets its server
  // and lock be destroyed; kill() gives it no such chance.
  void stop(const std::string& name, platform::ChildProcess& process) {
    std::ofstream(result(name) + ".stop") << "stop";
    EXPECT_TRUE(process.wait_for(30s));
  }

  test::TempDir dir_;
  std::string app_;
};

TEST_F(InstanceProcessTest, SecondCopyAsksTheFirstAndEnds) {
  auto first = start("a", "hold");
  // Waiting for "first" ensures the first copy has made its decision before the second starts;
  // otherwise the two could swap roles.
  ASSERT_EQ(wait_lines("a", 1), std::vector<std::string>{"first"});
  const auto asked = Clock::now();
  auto second = start("b", "once");
  EXPECT_TRUE(second->wait_for(30s));
  EXPECT_EQ(wait_lines("b", 1), std::vector<std::string>{"second"});
  EXPECT_LT(Clock::now() - asked, 20s);
  // "activated" is written by the first copy's server callback, which may run after the second
  // copy has already ended, so this waits for the line.
  EXPECT_EQ(wait_lines("a", 2), (std::vector<std::string>{"first", "activated"}));
  stop("a", *first);
}

TEST_F(InstanceProcessTest, KilledFirstCopyNeverBlocksTheNextStart) {
  auto first = start("a", "hold");
  ASSERT_EQ(wait_lines("a", 1), std::vector<std::string>{"first"});
  ASSERT_TRUE(first->kill());
  // The wait makes sure the killed process is gone before the next copy tries the lock.
  ASSERT_TRUE(first->wait_for(30s));
  auto next = start("b", "once");
  EXPECT_TRUE(next->wait_for(30s));
  // POSIX: the dead copy's socket file is still there, and the new copy replaces it. Windows: the pipe
  // and the mutex ended with their holder.
#ifdef _WIN32
  EXPECT_EQ(wait_lines("b", 1), std::vector<std::string>{"first"});
#else
  EXPECT_EQ(wait_lines("b", 1), std::vector<std::string>{"first took-over"});
#endif
}

// The first copy keeps its listener open but never accepts, so the second can only give up when
// its time is over.
TEST_F(InstanceProcessTest, HungFirstCopyIsGivenUpAfterTheBound) {
  auto first = start("a", "hang");
  ASSERT_EQ(wait_lines("a", 1), std::vector<std::string>{"first"});
  const auto asked = Clock::now();
  auto second = start("b", "once", "1500");
  EXPECT_TRUE(second->wait_for(30s));
  EXPECT_EQ(wait_lines("b", 1), std::vector<std::string>{"no-answer"});
  // The clock was started before the process was, so the measured time includes its launch and
  // cannot be less than the 1500 ms bound passed to it.
  EXPECT_GE(Clock::now() - asked, 1500ms);
  stop("a", *first);
}

// Nothing orders the three starts, so the test accepts any winner and checks only the totals: one
// first, two seconds.
TEST_F(InstanceProcessTest, CopiesStartedTogetherElectOne) {
  std::vector<std::unique_ptr<platform::ChildProcess>> copies;
  const std::vector<std::string> names{"a", "b", "c"};
  // Every copy gets "hold" because any of them may win; a copy that becomes second returns before
  // it looks at the mode.
  for (const auto& name : names) copies.push_back(start(name, "hold"));
  int firsts = 0, seconds = 0;
  std::string first_name;
  for (const auto& name : names) {
    auto got = wait_lines(name, 1);
    ASSERT_FALSE(got.empty()) << name;
    if (got[0] == "first") {
      ++firsts;
      first_name = name;
    }
    if (got[0] == "second") ++seconds;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(seconds, 2);
  ASSERT_FALSE(first_name.empty());
  // The three lines are "first" and one "activated" for each of the two losing copies.
  EXPECT_EQ(wait_lines(first_name, 3).size(), 3u);  // two requests served
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the winner waits for a stop file; the losers end by themselves.
    if (names[i] == first_name)
      stop(names[i], *copies[i]);
    else
      EXPECT_TRUE(copies[i]->wait_for(30s));
  }
}

}  // namespace
}  // namespace morvane
