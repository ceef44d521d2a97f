// The recorder with real child processes on this platform: the stand-in encoders play the encoder,
// installed beside a temporary application folder under this platform's encoder name.
#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_window.h"
#include "recorder_fixture.h"
#include "recording/path_text.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::StandIn;

using test_support::kWhen;

// This platform's window handle and the encoder arguments that record it.
#ifdef _WIN32
const platform::NativeHandle kNativeHandle = platform::Win32Handle{-42};
std::vector<std::string> native_arguments(const std::string& output) {
  return gdigrab_arguments(-42, output);
}
#else
const platform::NativeHandle kNativeHandle = platform::X11Handle{0x1a00003, ":99"};
std::vector<std::string> native_arguments(const std::string& output) {
  return x11grab_arguments(0x1a00003, ":99", output);
}
#endif

class RecorderTest : public test_support::RecorderFixture {
 protected:
  // Installs the stand-in `kind` as this platform's encoder ("ffmpeg.exe" / "ffmpeg") in `app`.
  void encoder(StandIn kind) { test::install_stand_in(kind, app / native_encoder_platform().encoder_file); }
  bool prologue_done() { return !file("encoder.pid").empty(); }
  std::string expected_path() { return path_text(app / "recordings" / kWhen); }
  std::string expected_args() {
    std::string out;
    for (const auto& a : native_arguments(expected_path())) out += a + "\n";
    return out;
  }

  test::HandleWindow window{kNativeHandle};
};

TEST_F(RecorderTest, StartStopAndStatus) {
  encoder(StandIn::kObedient);
  auto recorder = make_recorder(env());
  EXPECT_FALSE(recorder->status());

  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, expected_path());
  EXPECT_TRUE(recorder->status());
  EXPECT_EQ(window.handle_requests, 1);

  // The encoder got this platform's capture command line for this window and file.
  ASSERT_TRUE(test::eventually([&] { return prologue_done(); }));
  EXPECT_EQ(file("encoder.args"), expected_args());

  const Outcome stopped = recorder->stop();
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_FALSE(recorder->status());
  // "q" arrived before the end of input, and the stop waited for the encoder to finish the file.
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(file("encoder.stdin"), "q");
  EXPECT_EQ(read_file(app / "recordings" / kWhen), "video");
  EXPECT_TRUE(test::process_gone(last_pid));
  EXPECT_EQ(logged(), (std::vector<std::string>{"Recording started: " + expected_path(),
                                                "Recording stopped: " + expected_path()}));
}

TEST_F(RecorderTest, StateErrors) {
  encoder(StandIn::kObedient);
  auto recorder = make_recorder(env());
  EXPECT_EQ(recorder->stop().text, "Not recording");
  EXPECT_FALSE(recorder->stop().ok);
  ASSERT_TRUE(recorder->start(window).ok);
  const long pid = last_pid;

  const Outcome again = recorder->start(window);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "Already recording");
  // Nothing else happened: no second process, no handle request, the first recording goes on.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(window.handle_requests, 1);
  EXPECT_FALSE(test::process_gone(pid));
  EXPECT_TRUE(recorder->status());

  EXPECT_TRUE(recorder->stop().ok);
  EXPECT_EQ(recorder->stop().text, "Not recording");
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(RecorderTest, FailedStartsAnswerTheirTextLeaveIdleAndLogNothing) {
  const platform::NativeHandle x11 = platform::X11Handle{7, ":0"};
  const platform::NativeHandle win32 = platform::Win32Handle{-42};
  const struct {
    std::string name;
    EncoderPlatform platform;
    platform::NativeHandle handle;
    std::string encoder_file;  // "" for none
    std::string error;
  } cases[] = {
      {"no encoder", x11_encoder_platform(), x11, "", "ffmpeg not found next to application"},
      {"no encoder (Windows)", win32_encoder_platform(), win32, "",
       "ffmpeg.exe not found next to application"},
      {"the Windows name is not enough", x11_encoder_platform(), x11, "ffmpeg.exe",
       "ffmpeg not found next to application"},
      {"the Linux name is not enough", win32_encoder_platform(), win32, "ffmpeg",
       "ffmpeg.exe not found next to application"},
      {"handle failure", x11_encoder_platform(), platform::HandleError{"the window is gone"}, "ffmpeg",
       "Failed to get window handle: the window is gone"},
      {"handle failure (Windows)", win32_encoder_platform(), platform::HandleError{"no window"}, "ffmpeg.exe",
       "Failed to get window handle: no window"},
      {"handle failure before a missing encoder", x11_encoder_platform(), platform::HandleError{"no surface"},
       "", "Failed to get window handle: no surface"},
      {"Wayland surface", x11_encoder_platform(), platform::OtherHandle{"wayland"}, "ffmpeg",
       "Not an X11 window"},
      {"Win32 handle on X11", x11_encoder_platform(), win32, "ffmpeg", "Not an X11 window"},
      {"wrong kind before a missing encoder", x11_encoder_platform(), platform::OtherHandle{"wayland"}, "",
       "Not an X11 window"},
      {"X11 handle on Windows", win32_encoder_platform(), x11, "ffmpeg.exe", "Not a Win32 window"},
      {"another kind on Windows", win32_encoder_platform(), platform::OtherHandle{"other"}, "ffmpeg.exe",
       "Not a Win32 window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app);
    fs::create_directory(app);
    if (!c.encoder_file.empty()) test::install_stand_in(StandIn::kObedient, app / c.encoder_file);
    RecorderEnv e = env();
    e.encoder = c.platform;
    auto recorder = make_recorder(std::move(e));
    test::HandleWindow other{c.handle};
    const Outcome outcome = recorder->start(other);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, c.error);
    EXPECT_FALSE(recorder->status());
    EXPECT_EQ(recorder->stop().text, "Not recording");
    // The recordings folder was made first and stays.
    EXPECT_TRUE(fs::is_directory(app / "recordings"));
    EXPECT_EQ(last_pid, 0) << "no encoder may have been started";
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(RecorderTest, RecordingsFolderThatCannotBeMadeAnswersTheSystemTextAlone) {
  // The library reports these as the errno value ENOTDIR, and the text names it so.
  encoder(StandIn::kObedient);
  const struct {
    std::string name;
    std::function<void()> prepare;
    fs::path app_folder;
  } cases[] = {
      {"a file named recordings", [&] { std::ofstream(app / "recordings") << "x"; }, app},
#ifndef _WIN32
      {"the application folder is a file", [&] { std::ofstream(dir.path() / "plain-file") << "x"; },
       dir.path() / "plain-file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RecorderEnv e = env();
    e.app_folder = c.app_folder;
    auto recorder = make_recorder(std::move(e));
    const Outcome outcome = recorder->start(window);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Not a directory (os error 20)");
    EXPECT_FALSE(recorder->status());
  }
  EXPECT_EQ(window.handle_requests, 0);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(logged().empty());
}

TEST_F(RecorderTest, SameSecondGivesTheSameFileAndOverwrites) {
  encoder(StandIn::kObedient);
  auto recorder = make_recorder(env());
  const Outcome first = recorder->start(window);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(recorder->stop().ok);
  std::ofstream(app / "recordings" / kWhen, std::ios::trunc) << "the first recording, longer than the second";
  const Outcome second = recorder->start(window);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.text, first.text);
  ASSERT_TRUE(test::eventually([&] { return prologue_done(); }));
  EXPECT_NE(file("encoder.args").find("-y\n"), std::string::npos);
  ASSERT_TRUE(recorder->stop().ok);
  EXPECT_EQ(read_file(app / "recordings" / kWhen), "video");
  EXPECT_EQ(logged().size(), 4u);
}

// How this platform reports the end of an encoder killed from outside (kill_from_outside).
#ifdef _WIN32
const std::string kKilledStatus = "exit status 9";
#else
const std::string kKilledStatus = "signal 9";
#endif

// An encoder that ends while the start watches it made no recording: the start is a failure, the
// recorder stays idle, the log says why, and an empty output file it opened is not left behind.
TEST_F(RecorderTest, AnEncoderThatEndsAtOnceIsAFailedStart) {
  encoder(StandIn::kQuitter);
  const struct {
    std::string name;
    const char* empty_file;  // MORVANE_QUIT_EMPTY_FILE
  } cases[] = {{"writes nothing", nullptr}, {"leaves an empty output file", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::set_environment("MORVANE_QUIT_EMPTY_FILE", c.empty_file);
    log.clear();
    RecorderEnv e = env();
    e.start_watch = 30s;  // the stand-in's exit ends the wait; the limit only bounds a slow start-up
    auto recorder = make_recorder(std::move(e));
    const Outcome outcome = recorder->start(window);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Failed to start ffmpeg: it exited at once (exit status 3)");
    EXPECT_FALSE(recorder->status());
    EXPECT_EQ(recorder->stop().text, "Not recording");
    EXPECT_TRUE(test::process_gone(last_pid));
    EXPECT_FALSE(fs::exists(app / "recordings" / kWhen));
    EXPECT_EQ(logged(), std::vector<std::string>{"Recording not started: " + expected_path() +
                                                 ": ffmpeg exited at once (exit status 3)"});
  }
  test::set_environment("MORVANE_QUIT_EMPTY_FILE", nullptr);
}

// An encoder that ends later, on its own or killed, leaves the recorder recording until the stop; the
// stop then reports that no video was written instead of answering the path.
TEST_F(RecorderTest, AnEncoderThatEndsLaterWithoutAVideoMakesTheStopAFailure) {
  const struct {
    std::string name;
    StandIn stand_in;
    bool kill;
    std::string status;
  } cases[] = {
      {"exits on its own", StandIn::kQuitter, false, "exit status 3"},
      {"killed from outside", StandIn::kObedient, true, kKilledStatus},
  };
  test::set_environment("MORVANE_QUIT_DELAY_MS", "1500");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app / "ready");
    fs::remove(app / "encoder.pid");
    encoder(c.stand_in);
    log.clear();
    RecorderEnv e = env();
    e.start_watch = 100ms;
    auto recorder = make_recorder(std::move(e));
    ASSERT_TRUE(recorder->start(window).ok);
    ASSERT_TRUE(test::eventually([&] { return prologue_done(); }));
    if (c.kill) {
      ASSERT_TRUE(test::kill_from_outside(last_pid));
    }
    ASSERT_TRUE(test::eventually([&] { return test::process_ended(last_pid); }));
    EXPECT_TRUE(recorder->status()) << "the recorder has not looked";

    const Outcome stopped = recorder->stop();
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.text, "Recorder failed: ffmpeg wrote no video file (" + c.status + ")");
    EXPECT_FALSE(recorder->status());
    EXPECT_EQ(recorder->stop().text, "Not recording");
    EXPECT_TRUE(test::process_gone(last_pid));
    EXPECT_EQ(logged(), (std::vector<std::string>{"Recording started: " + expected_path(),
                                                  "Recording failed: " + expected_path() +
                                                      ": ffmpeg wrote no video file (" + c.status + ")"}));
  }
  test::set_environment("MORVANE_QUIT_DELAY_MS", nullptr);
}

TEST_F(RecorderTest, StopIsBoundedForAnEncoderThatIgnoresQ) {
  // The deaf stand-in never reads "q" and ignores SIGTERM: terminate and, on POSIX, kill end it.
  encoder(StandIn::kDeaf);
  RecorderEnv e = env();
  e.limits = StopLimits{200ms, 300ms, 10s};
  auto recorder = make_recorder(std::move(e));
  ASSERT_TRUE(recorder->start(window).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "ready"); }));
  // What the encoder wrote before it stopped listening: the stop answers the path.
  std::ofstream(app / "recordings" / kWhen) << "part of a video";

  // Runs on a thread so that a hang fails the test instead of stalling it.
  auto stop = std::async(std::launch::async, [&] { return recorder->stop(); });
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready);
  const Outcome stopped = stop.get();
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, expected_path());
  EXPECT_FALSE(recorder->status());
  EXPECT_TRUE(test::process_gone(last_pid));
  EXPECT_EQ(logged().back(), "Recording stopped: " + expected_path());
}

TEST_F(RecorderTest, StatusWaitsWhileAStopHoldsTheLock) {
  encoder(StandIn::kObedient);
  test::set_environment("MORVANE_FINISH_DELAY_MS", "1000");
  auto recorder = make_recorder(env());
  const bool started = recorder->start(window).ok;
  test::set_environment("MORVANE_FINISH_DELAY_MS", nullptr);
  ASSERT_TRUE(started);
  auto stop = std::async(std::launch::async, [&] { return recorder->stop(); });
  // The stop has sent "q" and now waits for the encoder; a status asked meanwhile waits for it too.
  ASSERT_TRUE(test::eventually([&] { return file("encoder.events") == "got-q\n"; }));
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  ASSERT_EQ(stop.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(stop.get().ok);
}

TEST_F(RecorderTest, StopForExitFinishesTheRecording) {
  encoder(StandIn::kObedient);
  auto recorder = make_recorder(env());
  recorder->stop_for_exit();  // idle: nothing to do
  EXPECT_TRUE(logged().empty());
  ASSERT_TRUE(recorder->start(window).ok);
  recorder->stop_for_exit();
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(read_file(app / "recordings" / kWhen), "video");
  EXPECT_EQ(logged().back(), "Recording stopped: " + expected_path());
  EXPECT_EQ(recorder->stop().text, "Not recording");
}

TEST_F(RecorderTest, ARecorderLetGoWhileRecordingFinishesTheFile) {
  encoder(StandIn::kObedient);
  {
    auto recorder = make_recorder(env());
    ASSERT_TRUE(recorder->start(window).ok);
  }
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(read_file(app / "recordings" / kWhen), "video");
}

TEST_F(RecorderTest, AFailureInsideBreaksTheLockForEveryLaterCall) {
  encoder(StandIn::kObedient);
  throw_on_start = true;
  auto recorder = make_recorder(env());
  const Outcome failed = recorder->start(window);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Recorder failed: starter broke");

  throw_on_start = false;
  EXPECT_FALSE(recorder->status());
  for (int i = 0; i < 2; ++i) {
    const Outcome start = recorder->start(window);
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.text, "poisoned lock: another task failed inside");
    const Outcome stop = recorder->stop();
    EXPECT_FALSE(stop.ok);
    EXPECT_EQ(stop.text, "poisoned lock: another task failed inside");
    EXPECT_FALSE(recorder->status());
  }
  recorder->stop_for_exit();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(logged().empty());
}

TEST_F(RecorderTest, AFailureAfterTheEncoderStartedLeavesNoEncoderRunning) {
  encoder(StandIn::kObedient);
  throw_on_log = true;
  auto recorder = make_recorder(env());
  const Outcome failed = recorder->start(window);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Recorder failed: log broke");
  ASSERT_NE(last_pid, 0);
  EXPECT_TRUE(test::process_gone(last_pid));
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(recorder->stop().text, "poisoned lock: another task failed inside");
}

// The exit status in the failure texts; a Windows crash status (an NTSTATUS) in hexadecimal, as it is
// known.
TEST(ExitStatusText, NamesHowTheEncoderEnded) {
  const struct {
    std::optional<platform::ExitStatus> status;
    std::string text;
  } cases[] = {
      {std::nullopt, "unknown exit status"},
      {platform::ExitStatus{false, 0}, "exit status 0"},
      {platform::ExitStatus{false, 1}, "exit status 1"},
      {platform::ExitStatus{false, 0xFFFF}, "exit status 65535"},
      {platform::ExitStatus{false, 0xC0000135}, "exit status 0xC0000135"},
      {platform::ExitStatus{true, 9}, "signal 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.text);
}

TEST(RecorderDefaults, MakeRecorderUsesTheRealClockProcessesAndLog) {
  test::TempDir dir;
  // The encoder in the application folder; the recordings and the log in the files folder.
  const fs::path app = dir.path() / "app", files = dir.path() / "files";
  fs::create_directories(app);
  fs::create_directories(files);
  test::install_stand_in(StandIn::kObedient, app / native_encoder_platform().encoder_file);
  auto recorder = make_recorder(app, files);
  test::HandleWindow window{kNativeHandle};
  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  const std::string folder_text = path_text(files / "recordings");
  ASSERT_TRUE(started.text.starts_with(folder_text)) << started.text;
  const std::regex shape(R"([\\/]Morvane_\d{8}_\d{6}\.mp4)");
  EXPECT_TRUE(std::regex_match(started.text.substr(folder_text.size()), shape)) << started.text;
  const Outcome stopped = recorder->stop();
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_EQ(read_file(files / "audio_debug.log"),
            "Recording started: " + started.text + "\nRecording stopped: " + started.text + "\n");
  EXPECT_EQ(read_file(test::utf8_path(started.text)), "video");
  EXPECT_FALSE(fs::exists(app / "recordings"));
  EXPECT_FALSE(fs::exists(app / "audio_debug.log"));
}

}  // namespace
}  // namespace morvane::recording
