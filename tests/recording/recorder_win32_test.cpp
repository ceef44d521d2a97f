// The recorder where Windows has its own cases: the encoder's start failures with Win32 texts, and
// folder names outside ASCII, which reach the encoder as UTF-16 text.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_window.h"
#include "platform/process_info.h"
#include "recording/path_text.h"
#include "recording/recorder.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

// Both folders are `app`, so recordings land beside the encoder. The fixed clock makes the file
// name predictable, and the log lambda keeps a reference: `log` must outlive the recorder, so the
// tests declare it first.
RecorderEnv env_for(const fs::path& app, std::vector<std::string>& log) {
  RecorderEnv e = default_recorder_env(app, app);
  e.clock = [] { return std::chrono::system_clock::time_point{} + 1702684800s; };
  e.log = [&log](std::string_view line) { log.emplace_back(line); };
  e.limits = StopLimits{5s, 2s, 2s};
  return e;
}

TEST(RecorderWin32, FolderNamesOutsideAsciiReachTheEncoderAsText) {
  test::TempDir dir;
  // The "e" is written as \x65 because a hex escape takes every hex digit after it: "\x9Fe" would
  // be read as one escape.
  const fs::path app =
      dir.path() / test::utf8_path("Morvane Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5\xE6\x9C\xAC");
  fs::create_directory(app);
  test::install_stand_in(test::StandIn::kObedient, app / "ffmpeg.exe");
  std::vector<std::string> log;
  auto recorder = make_recorder(env_for(app, log));
  test::HandleWindow window{platform::Win32Handle{-305419896}};

  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  const std::string text = path_text(app) + "\\recordings\\Morvane_20231303_000000.mp4";
  EXPECT_EQ(started.text, text);
  ASSERT_TRUE(test::eventually([&] { return !read_file(app / "encoder.pid").empty(); }));
  std::string expected;
  for (const auto& a : gdigrab_arguments(-305419896, text)) expected += a + "\n";
  EXPECT_EQ(read_file(app / "encoder.args"), expected);
  // `expected` comes from the same function the recorder should use, so this pins the handle
  // independently: a whole argument of its own, in signed decimal.
  EXPECT_NE(expected.find("\nhwnd=-305419896\n"), std::string::npos);

  EXPECT_EQ(recorder->stop().text, text);
  // The answer is UTF-8, so it goes back through utf8_path; as a plain std::string it would be
  // read in the ANSI code page and miss the file.
  EXPECT_EQ(read_file(test::utf8_path(text)), "video");
  EXPECT_EQ(log, (std::vector<std::string>{"Recording started: " + text, "Recording stopped: " + text}));
}

TEST(RecorderWin32, AnEncoderThatCannotRunAnswersTheWin32Text) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;  // makes app / "ffmpeg.exe"
    DWORD code;
  } cases[] = {
      {"not a program", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "not a program"; },
       ERROR_BAD_EXE_FORMAT},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, ERROR_ACCESS_DENIED},
  };
  // Wine answers ERROR_INVALID_HANDLE for a folder where Windows documents ERROR_ACCESS_DENIED.
  const bool wine = test::running_under_wine();
  // Each case gets a new folder, because ffmpeg.exe is a plain file in one and a directory in the
  // other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    c.make(dir.path() / "ffmpeg.exe");
    std::vector<std::string> log;
    auto recorder = make_recorder(env_for(dir.path(), log));
    test::HandleWindow window{platform::Win32Handle{-42}};
    const Outcome outcome = recorder->start(window);
    EXPECT_FALSE(outcome.ok);
    // Only the folder case changes under Wine: access denied becomes invalid handle, while the bad
    // format code is expected unchanged everywhere.
    const DWORD code = wine && c.code == ERROR_ACCESS_DENIED ? ERROR_INVALID_HANDLE : c.code;
    // The system text is looked up from the code, so the test fixes the prefix and the error code,
    // not the wording.
    EXPECT_EQ(outcome.text, "Failed to start ffmpeg: " + platform::os_error_text(static_cast<int>(code)));
    EXPECT_FALSE(recorder->status());
    EXPECT_TRUE(log.empty());
  }
}

}  // namespace
}  // namespace morvane::recording
