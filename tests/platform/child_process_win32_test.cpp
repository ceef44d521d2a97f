// The child-process contract where Windows has its own mechanism: standard handles, the job object,
// TerminateProcess, Win32 error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "platform/process_info.h"
#include "recording/path_text.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::StandIn;

std::unique_ptr<ChildProcess> start_ok(const fs::path& program, const std::vector<std::string>& args) {
  ChildStart started = start_child_process(program, args);
  EXPECT_TRUE(started.process) << started.error;
  return std::move(started.process);
}

TEST(ChildProcessWin32, StandardInputIsAPipeAndOutputAndErrorAreTheNullDevice) {
  test::TempDir dir;
  const auto program = dir.path() / "encoder.exe";
  test::install_stand_in(StandIn::kObedient, program);
  auto child = start_ok(program, {});
  ASSERT_TRUE(child);
  child->close_stdin();
  ASSERT_TRUE(child->wait_for(20s));
  // NUL is a character device.
  EXPECT_EQ(read_file(dir.path() / "encoder.std"), "pipe char char\n");
}

TEST(ChildProcessWin32, TerminateEndsTheChildAtOnce) {
  // Windows has no request a windowless process could refuse: terminate is as final as kill.
  test::TempDir dir;
  const auto program = dir.path() / "encoder.exe";
  test::install_stand_in(StandIn::kDeaf, program);
  auto child = start_ok(program, {});
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "ready"); }));
  EXPECT_TRUE(child->terminate());
  EXPECT_TRUE(child->wait_for(20s));
  EXPECT_TRUE(test::process_gone(child->id()));
  EXPECT_FALSE(child->terminate());
  EXPECT_FALSE(child->write_stdin("q"));
}

TEST(ChildProcessWin32, AChildDiesWithItsOwnerEvenWithoutCleanUp) {
  // The launcher starts the deaf stand-in and ends without releasing it; closing its handles closes
  // the job, which ends the stand-in.
  test::TempDir dir;
  const auto deaf = dir.path() / "encoder.exe";
  test::install_stand_in(StandIn::kDeaf, deaf);
  const auto launcher = executable_path()->parent_path() / "stand_in_launcher.exe";
  const auto pid_file = dir.path() / "child.pid";
  auto owner = start_ok(launcher, {recording::path_text(deaf), recording::path_text(pid_file)});
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->wait_for(20s));
  const std::string pid_text = read_file(pid_file);
  ASSERT_FALSE(pid_text.empty());
  const long pid = std::stol(pid_text);
  // The launcher's job is gone with it; ours (it holds the launcher) is still open.
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(pid); }));
}

TEST(ChildProcessWin32, StartFailuresCarryTheWin32Text) {
  test::TempDir dir;
  std::ofstream(dir.path() / "garbage.exe", std::ios::binary) << "\x01\x02\x03 not a program";
  const struct {
    fs::path program;
    DWORD code;
  } cases[] = {
      {dir.path() / "missing.exe", ERROR_FILE_NOT_FOUND},
      {dir.path() / "no-folder" / "missing.exe", ERROR_PATH_NOT_FOUND},
      {dir.path() / "garbage.exe", ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    ChildStart started = start_child_process(c.program, {"-y"});
    EXPECT_FALSE(started.process) << c.program;
    EXPECT_EQ(started.error, os_error_text(static_cast<int>(c.code))) << c.program;
  }
}

}  // namespace
}  // namespace morvane::platform
