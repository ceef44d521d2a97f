// The child-process contract where POSIX has its own mechanism: descriptors, signals, errno texts.
#include "platform/child_process.h"
#include "platform/process_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

std::unique_ptr<ChildProcess> start_ok(const fs::path& program, const std::vector<std::string>& args) {
  ChildStart started = start_child_process(program, args);
  EXPECT_TRUE(started.process) << started.error;
  EXPECT_EQ(started.error, "");
  return std::move(started.process);
}

TEST(ChildProcessPosix, HoldsOnlyThePipeAndTheNullDevice) {
  // A descriptor the parent opened without close-on-exec must not reach the child either.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto child = start_ok("/bin/sleep", {"600"});
  ::close(leaky);
  ASSERT_TRUE(child);
  // The start returns once the program runs, so its descriptors can be read from outside. The program
  // itself may hold a file for a moment as it starts (sleep reads its locale): a descriptor it inherited
  // would stay, so the set is read until it settles, within a bound.
  const fs::path fds = "/proc/" + std::to_string(child->id()) + "/fd";
  std::vector<std::string> held;
  auto read_held = [&] {
    held.clear();
    for (const auto& entry : fs::directory_iterator(fds)) held.push_back(entry.path().filename().string());
    std::sort(held.begin(), held.end());
    return held == std::vector<std::string>{"0", "1", "2"};
  };
  test::eventually(read_held, std::chrono::seconds(5));
  EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink(fds / "0").string().rfind("pipe:", 0), 0u);
  EXPECT_EQ(fs::read_symlink(fds / "1"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(fds / "2"), "/dev/null");
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for(20s));
}

TEST(ChildProcessPosix, StartFailuresCarryTheSystemText) {
  test::TempDir dir;
  test::write_script(dir.path() / "not-executable", "exit 0\n",
                     fs::perms::owner_read | fs::perms::owner_write);
  {
    std::ofstream garbage(dir.path() / "garbage", std::ios::binary);
    garbage << "\x01\x02\x03 not a program";
  }
  fs::permissions(dir.path() / "garbage", fs::perms::owner_all);
  fs::create_directory(dir.path() / "folder");

  const struct {
    fs::path program;
    std::string error;
  } cases[] = {
      {dir.path() / "missing", "No such file or directory (os error 2)"},
      {dir.path() / "not-executable", "Permission denied (os error 13)"},
      {dir.path() / "folder", "Permission denied (os error 13)"},
      {dir.path() / "garbage", "Exec format error (os error 8)"},
      {dir.path() / "not-executable" / "below", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    ChildStart started = start_child_process(c.program, {"-y"});
    EXPECT_FALSE(started.process) << c.program;
    EXPECT_EQ(started.error, c.error) << c.program;
  }
}

TEST(ChildProcessPosix, OsErrorText) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(17), "File exists (os error 17)");
}

TEST(ChildProcessPosix, WritingToAnEndedChildFailsWithoutASignal) {
  test::TempDir dir;
  const auto script = dir.path() / "quits.sh";
  test::write_script(script, "exit 3\n");
  auto child = start_ok(script, {});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(20s));
  // The reader is gone: the write meets a broken pipe. SIGPIPE's default action would end this test.
  EXPECT_FALSE(child->write_stdin("q"));
  EXPECT_FALSE(child->write_stdin("q"));
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // Signals are unblocked again: the mask of this thread holds no SIGPIPE.
  sigset_t mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  // A collected child is not signalled.
  EXPECT_FALSE(child->terminate());
  EXPECT_FALSE(child->kill());
}

TEST(ChildProcessPosix, WaitIsBoundedAndTerminateThenKillEndTheChild) {
  test::TempDir dir;
  const auto obeys = dir.path() / "obeys.sh";
  const auto stubborn = dir.path() / "stubborn.sh";
  test::write_script(obeys, "while :; do sleep 0.05; done\n");
  test::write_script(stubborn,
                     "trap '' TERM\necho > \"$(dirname \"$0\")/ready\"\nwhile :; do sleep 0.05; done\n");

  auto first = start_ok(obeys, {});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->wait_for(50ms));
  EXPECT_TRUE(first->terminate());
  EXPECT_TRUE(first->wait_for(20s));
  EXPECT_TRUE(test::process_gone(first->id()));

  auto second = start_ok(stubborn, {});
  ASSERT_TRUE(second);
  // Once its trap is set, it outlives SIGTERM.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "ready"); }));
  EXPECT_TRUE(second->terminate());
  EXPECT_FALSE(second->wait_for(300ms));
  EXPECT_TRUE(second->kill());
  EXPECT_TRUE(second->wait_for(20s));
  EXPECT_TRUE(test::process_gone(second->id()));
}

TEST(ChildProcessPosix, ChildStartsWithDefaultSignalsWhateverTheParentBlocksOrIgnores) {
  test::TempDir dir;
  const auto script = dir.path() / "sig.sh";
  test::write_script(script,
                     "grep -E '^(SigBlk|SigIgn)' /proc/$$/status | cut -f2 > \"$(dirname \"$0\")/sig\"\n");
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_hup {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
  auto child = start_ok(script, {});
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(20s));
  // Hex masks, bit n-1 for signal n. Signals 1..31 are compared; the C library keeps 32 and 33 for itself.
  std::stringstream masks(read_file(dir.path() / "sig"));
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  masks >> std::hex >> blocked >> ignored;
  EXPECT_EQ(blocked & 0x7FFFFFFF, 0u);
  EXPECT_EQ(ignored & 0x7FFFFFFF, 0u);
}

}  // namespace
}  // namespace morvane::platform
