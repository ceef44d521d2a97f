// The child-process contract where every platform behaves alike, shown with the stand-in encoders.
#include "platform/child_process.h"
#include "platform/process_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::StandIn;

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder); }

  // Installs the stand-in `kind` as the program and starts it.
  std::unique_ptr<ChildProcess> start(StandIn kind, const std::vector<std::string>& args = {}) {
    test::install_stand_in(kind, program);
    ChildStart started = start_child_process(program, args);
    // EXPECT, because gtest's ASSERT macros need a void function. A failed start therefore returns
    // null, and callers check the pointer before using it.
    EXPECT_TRUE(started.process) << started.error;
    EXPECT_EQ(started.error, "");
    // The move is spelled out because a member of a local is not moved implicitly, and a
    // unique_ptr cannot be copied.
    return std::move(started.process);
  }
  std::string file(const std::string& name) { return read_file(folder / name); }
  // Looks for content, not existence, so a pid file that is created but still empty does not
  // count.
  bool prologue_done() { return !file("encoder.pid").empty(); }

  // Declaration order matters: folder is built from dir and program from folder, and members
  // initialise top to bottom.
  test::TempDir dir;
  // A folder name with a blank and text outside ASCII, so that the program's own path is tested too.
  fs::path folder = dir.path() / test::utf8_path("stand in \xC3\xBC");
  fs::path program = folder / test::executable_name("encoder");
};

TEST_F(ChildProcessTest, ArgumentsArriveExactlyAsGivenWithoutAShell) {
  // An empty argument vanishes when left unquoted, backslashes before a quote or at the end are
  // special in Windows command lines, and a shell would expand the later entries.
  const std::vector<std::string> args = {"-i",
                                         "",
                                         "a b",
                                         "\"q\"",
                                         "say \"hi\" now",
                                         "\\",
                                         "a\\\\b\\",
                                         "trailing\\",
                                         "\\\"",
                                         "tab\there",
                                         "line\nbreak",
                                         "*",
                                         "%PATH%",
                                         "^&|<>",
                                         "$(touch x)",
                                         "; touch y",
                                         "caf\xC3\xA9",
                                         "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93"};
  auto child = start(StandIn::kObedient, args);
  ASSERT_TRUE(child);
  child->close_stdin();
  ASSERT_TRUE(child->wait_for(20s));
  std::string expected;
  // One line per argument: "a b" gives one line, the empty argument a bare line end. A split,
  // dropped or merged argument changes the text.
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(file("encoder.args"), expected);
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists("y"));
}

TEST_F(ChildProcessTest, InheritsCurrentFolderAndEnvironment) {
  test::set_environment("MORVANE_CHILD_TEST", "value with blanks");
  auto child = start(StandIn::kObedient);
  // Undone before the assertion, which could leave the test early. The child already has its own
  // copy of the environment.
  test::set_environment("MORVANE_CHILD_TEST", nullptr);
  ASSERT_TRUE(child);
  child->close_stdin();
  ASSERT_TRUE(child->wait_for(20s));
  // Cuts the one character after the path. For an empty file the length wraps to the maximum and
  // substr just returns an empty string.
  EXPECT_EQ(test::utf8_path(file("encoder.cwd").substr(0, file("encoder.cwd").size() - 1)),
            fs::current_path());
  EXPECT_EQ(file("encoder.env"), "value with blanks");
}

TEST_F(ChildProcessTest, StandardInputCarriesTheDataAndClosingItEndsTheReader) {
  auto child = start(StandIn::kObedient);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->write_stdin("hello "));
  // Bytes that Windows text mode would alter: CR LF shrinks to LF, and 0x1A counts as end of file.
  EXPECT_TRUE(child->write_stdin(std::string(1000, 'x') + "\r\n\x1A"));
  child->close_stdin();
  child->close_stdin();  // idempotent
  EXPECT_FALSE(child->write_stdin("late"));
  ASSERT_TRUE(child->wait_for(20s));
  EXPECT_EQ(file("encoder.stdin"), "hello " + std::string(1000, 'x') + "\r\n\x1A");
  EXPECT_EQ(file("encoder.events"), "eof\n");
}

TEST_F(ChildProcessTest, AnExitedChildTakesNoInputAndIsNotStopped) {
  auto child = start(StandIn::kQuitter);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for(20s));
  // The exit must be remembered: POSIX lets a child be reaped only once, yet a second wait with no
  // time left still succeeds.
  EXPECT_TRUE(child->wait_for(0ms));
  EXPECT_EQ(child->exit_status(), (ExitStatus{false, 3}));
  EXPECT_FALSE(child->write_stdin("q"));
  EXPECT_FALSE(child->write_stdin("q"));
  // False means nothing was signalled; once a child is reaped, its id may belong to another
  // process.
  EXPECT_FALSE(child->terminate());
  EXPECT_FALSE(child->kill());
}

TEST_F(ChildProcessTest, WaitIsBoundedAndKillEndsARunningChild) {
  auto child = start(StandIn::kDeaf);
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(folder / "ready"); }));
  EXPECT_FALSE(child->wait_for(50ms));
  EXPECT_FALSE(test::process_gone(child->id()));
  EXPECT_EQ(child->exit_status(), std::nullopt);
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for(20s));
#ifdef _WIN32
  EXPECT_EQ(child->exit_status(), (ExitStatus{false, 1}));  // the exit code kill() gives
#else
  EXPECT_EQ(child->exit_status(), (ExitStatus{true, 9}));  // SIGKILL
#endif
  EXPECT_TRUE(test::process_gone(child->id()));
  EXPECT_FALSE(child->kill());
  EXPECT_FALSE(child->terminate());
}

TEST_F(ChildProcessTest, AFullPipeIsAFailedWriteNotAHang) {
  auto child = start(StandIn::kDeaf);
  ASSERT_TRUE(child);
  // The child never reads: the pipe fills up and the write gives up instead of waiting for room.
  auto write = std::async(std::launch::async, [&] { return child->write_stdin(std::string(16 << 20, 'x')); });
  // On leaving the test the future is destroyed before child and waits for the write, so the
  // lambda's reference stays valid.
  ASSERT_EQ(write.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(write.get());
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for(20s));
}

TEST_F(ChildProcessTest, ReleasingARunningChildEndsIt) {
  long pid = 0;
  {
    auto child = start(StandIn::kDeaf);
    ASSERT_TRUE(child);
    pid = child->id();
    ASSERT_TRUE(test::eventually([&] { return prologue_done(); }));
    // Equal ids show that id() names the program itself, not a process in between.
    EXPECT_EQ(file("encoder.pid"), std::to_string(pid) + "\n");
  }
  // Checked once, without eventually(): the child must be gone when the destructor returns.
  EXPECT_TRUE(test::process_gone(pid));
}

TEST_F(ChildProcessTest, AMissingProgramIsAFailedStartWithTheSystemText) {
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  ChildStart started = start_child_process(folder / test::executable_name("missing"), {"-y"});
  EXPECT_FALSE(started.process);
  EXPECT_EQ(started.error, os_error_text(2));
  // The line above builds its expectation with os_error_text itself, so this pins the ending
  // independently.
  EXPECT_TRUE(started.error.ends_with(" (os error 2)")) << started.error;
}

}  // namespace
}  // namespace morvane::platform
