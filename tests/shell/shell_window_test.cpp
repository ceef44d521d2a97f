#include "shell/shell_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell_test_window.h"

namespace morvane::shell {
namespace {

class ShellWindowTest : public testing::Test {
 protected:
  ShellWindowTest() {
    queue_.bind_to_current_thread([] { return true; });
  }

  MainThreadQueue queue_;
  std::vector<std::string> events_;
  test::TestShellWindow window_{queue_, "audio", events_};
};

TEST_F(ShellWindowTest, ScriptsWaitForThePageAndRunInOrder) {
  // Before the first page has loaded (a window just made, its web view not there yet).
  EXPECT_TRUE(window_.eval("a"));
  queue_.run_queued();
  EXPECT_TRUE(events_.empty());
  window_.page_loaded();
  EXPECT_EQ(events_, (std::vector<std::string>{"script a"}));

  // A reload (crash recovery, Try again): held again until that page has loaded, then in order.
  window_.page_loading();
  window_.eval("b");
  window_.eval("c");
  queue_.run_queued();
  EXPECT_EQ(events_.size(), 1u);
  window_.page_loaded();
  window_.eval("d");
  queue_.run_queued();
  EXPECT_EQ(events_, (std::vector<std::string>{"script a", "script b", "script c", "script d"}));
}

TEST_F(ShellWindowTest, ScriptsAreAlwaysQueuedAndRunOnTheMainThread) {
  window_.page_loaded();
  window_.eval("main");
  EXPECT_TRUE(events_.empty());  // queued even on the main thread
  std::thread([this] { EXPECT_TRUE(window_.eval("worker")); }).join();
  queue_.run_queued();
  EXPECT_EQ(events_, (std::vector<std::string>{"script main", "script worker"}));
  for (auto id : window_.script_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ShellWindowTest, AGoneWindowOrAnEndedLoopTakesNoScript) {
  window_.page_loaded();
  window_.eval("queued before the window went");
  window_.exists = false;
  EXPECT_FALSE(window_.eval("after"));
  queue_.run_queued();
  EXPECT_TRUE(events_.empty());

  window_.exists = true;
  queue_.end();
  EXPECT_FALSE(window_.eval("after the loop"));
}

}  // namespace
}  // namespace morvane::shell
