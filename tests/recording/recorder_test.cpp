#include "recording/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_window.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

const std::string kWhen = "Morvane_20231303_000000.mp4";  // the fixed clock below

// The stand-in encoders. Each records its arguments and process id beside itself.
const std::string kPrologue =
    "d=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$d/encoder.args\"\n"
    "echo $$ > \"$d/encoder.pid\"\n";

// Reads its input byte by byte; on "q" it takes a moment, writes the output file (its last argument)
// and exits 0. At the end of input without "q" it exits 1.
const std::string kObedient = kPrologue +
                              "while c=$(head -c 1) && [ -n \"$c\" ]; do\n"
                              "  if [ \"$c\" = q ]; then\n"
                              "    echo got-q >> \"$d/encoder.events\"\n"
                              "    sleep ${FINISH_DELAY:-0.2}\n"
                              "    for last; do :; done\n"
                              "    printf video > \"$last\"\n"
                              "    echo finished >> \"$d/encoder.events\"\n"
                              "    exit 0\n"
                              "  fi\n"
                              "done\n"
                              "echo eof >> \"$d/encoder.events\"\n"
                              "exit 1\n";
// Never reads its input; SIGTERM ends it.
const std::string kDeaf = kPrologue + "while :; do sleep 0.05; done\n";
// Never reads its input and ignores SIGTERM; only SIGKILL ends it.
const std::string kStubborn = kPrologue + "trap '' TERM\necho > \"$d/ready\"\nwhile :; do sleep 0.05; done\n";
// Closes its input and ends at once.
const std::string kQuitter = kPrologue + "exec 0<&-\necho > \"$d/ready\"\nexit 0\n";

class RecorderTest : public ::testing::Test {
 protected:
  RecorderEnv env(EncoderPlatform platform = x11_encoder_platform()) {
    RecorderEnv e;
    e.app_folder = app;
    e.clock = [] { return std::chrono::system_clock::time_point{} + 1702684800s; };
    e.start_process = [this](const fs::path& program, const std::vector<std::string>& args) {
      ++starts;
      if (throw_on_start) throw std::runtime_error("starter broke");
      auto started = platform::start_child_process(program, args);
      if (started.process) last_pid = started.process->id();
      return started;
    };
    e.log = [this](std::string_view line) {
      if (throw_on_log) throw std::runtime_error("log broke");
      std::lock_guard<std::mutex> lock(log_mutex);
      log.emplace_back(line);
    };
    e.encoder = std::move(platform);
    e.limits = StopLimits{5s, 2s, 2s};
    return e;
  }

  void encoder(const std::string& body, const std::string& name = "ffmpeg") {
    test::write_script(app / name, body);
  }
  std::string file(const std::string& name) { return read_file(app / name); }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
  }
  std::string expected_path() { return (app / "recordings" / kWhen).string(); }

  test::TempDir dir;
  fs::path app = dir.path() / "Morvane Game";
  test::HandleWindow x11_window{platform::X11Handle{0x1a00003, ":99"}};
  int starts = 0;
  long last_pid = 0;  // of the last encoder started
  bool throw_on_start = false;
  bool throw_on_log = false;
  std::mutex log_mutex;
  std::vector<std::string> log;

  void SetUp() override { fs::create_directory(app); }
};

TEST_F(RecorderTest, StartStopAndStatus) {
  encoder(kObedient);
  auto recorder = make_recorder(env());
  EXPECT_FALSE(recorder->status());

  const Outcome started = recorder->start(x11_window);
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, expected_path());
  EXPECT_TRUE(recorder->status());
  EXPECT_EQ(x11_window.handle_requests, 1);

  // The encoder got the X11 capture command line for this window and file.
  ASSERT_TRUE(test::eventually([&] { return file("encoder.args").ends_with(".mp4\n"); }));
  std::string expected_args;
  for (const auto& a : x11grab_arguments(0x1a00003, ":99", expected_path())) expected_args += a + "\n";
  EXPECT_EQ(file("encoder.args"), expected_args);

  const Outcome stopped = recorder->stop();
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_FALSE(recorder->status());
  // "q" arrived before the end of input, and the stop waited for the encoder to finish the file.
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(read_file(expected_path()), "video");
  EXPECT_TRUE(test::process_gone(last_pid));
  EXPECT_EQ(logged(), (std::vector<std::string>{"Recording started: " + expected_path(),
                                                "Recording stopped: " + expected_path()}));
}

TEST_F(RecorderTest, StateErrors) {
  encoder(kObedient);
  auto recorder = make_recorder(env());
  EXPECT_EQ(recorder->stop().text, "Not recording");
  EXPECT_FALSE(recorder->stop().ok);
  ASSERT_TRUE(recorder->start(x11_window).ok);
  const long pid = last_pid;

  const Outcome again = recorder->start(x11_window);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "Already recording");
  // Nothing else happened: no second process, no handle request, the first recording goes on.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(x11_window.handle_requests, 1);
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
    fs::perms mode;
    std::string error;
  } cases[] = {
      {"no encoder", x11_encoder_platform(), x11, "", fs::perms::none,
       "ffmpeg not found next to application"},
      {"no encoder (Windows)", win32_encoder_platform(), win32, "", fs::perms::none,
       "ffmpeg.exe not found next to application"},
      {"the Windows name is not enough", x11_encoder_platform(), x11, "ffmpeg.exe", fs::perms::owner_all,
       "ffmpeg not found next to application"},
      {"handle failure", x11_encoder_platform(), platform::HandleError{"the window is gone"}, "ffmpeg",
       fs::perms::owner_all, "Failed to get window handle: the window is gone"},
      {"handle failure before a missing encoder", x11_encoder_platform(), platform::HandleError{"no surface"},
       "", fs::perms::none, "Failed to get window handle: no surface"},
      {"Wayland surface", x11_encoder_platform(), platform::OtherHandle{"wayland"}, "ffmpeg",
       fs::perms::owner_all, "Not an X11 window"},
      {"Win32 handle on X11", x11_encoder_platform(), win32, "ffmpeg", fs::perms::owner_all,
       "Not an X11 window"},
      {"wrong kind before a missing encoder", x11_encoder_platform(), platform::OtherHandle{"wayland"}, "",
       fs::perms::none, "Not an X11 window"},
      {"X11 handle on Windows", win32_encoder_platform(), x11, "ffmpeg.exe", fs::perms::owner_all,
       "Not a Win32 window"},
      {"not executable", x11_encoder_platform(), x11, "ffmpeg",
       fs::perms::owner_read | fs::perms::owner_write,
       "Failed to start ffmpeg: Permission denied (os error 13)"},
      {"a folder", x11_encoder_platform(), x11, "ffmpeg/", fs::perms::owner_all,
       "Failed to start ffmpeg: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app);
    fs::create_directory(app);
    if (c.encoder_file.ends_with("/")) {
      fs::create_directory(app / c.encoder_file);
    } else if (!c.encoder_file.empty()) {
      test::write_script(app / c.encoder_file, kObedient, c.mode);
    }
    auto recorder = make_recorder(env(c.platform));
    test::HandleWindow window{c.handle};
    const Outcome outcome = recorder->start(window);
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
  encoder(kObedient);
  const struct {
    std::string name;
    std::function<void()> prepare;
    fs::path app_folder;
    std::string error;
  } cases[] = {
      {"the application folder is a file", [&] { std::ofstream(dir.path() / "plain-file") << "x"; },
       dir.path() / "plain-file", "Not a directory (os error 20)"},
      {"recordings is a file", [&] { std::ofstream(app / "recordings") << "x"; }, app,
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RecorderEnv e = env();
    e.app_folder = c.app_folder;
    auto recorder = make_recorder(std::move(e));
    const Outcome outcome = recorder->start(x11_window);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, c.error);
    EXPECT_FALSE(recorder->status());
  }
  EXPECT_EQ(x11_window.handle_requests, 0);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(logged().empty());
}

TEST_F(RecorderTest, WindowsFlowStartsTheExeWithTheGdigrabLine) {
  encoder(kObedient, "ffmpeg.exe");
  auto recorder = make_recorder(env(win32_encoder_platform()));
  test::HandleWindow window{platform::Win32Handle{-42}};
  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_TRUE(test::eventually([&] { return file("encoder.args").ends_with(".mp4\n"); }));
  std::string expected_args;
  for (const auto& a : gdigrab_arguments(-42, expected_path())) expected_args += a + "\n";
  EXPECT_EQ(file("encoder.args"), expected_args);
  EXPECT_EQ(recorder->stop().text, expected_path());
}

TEST_F(RecorderTest, SameSecondGivesTheSameFileAndOverwrites) {
  encoder(kObedient);
  auto recorder = make_recorder(env());
  const Outcome first = recorder->start(x11_window);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(recorder->stop().ok);
  std::ofstream(expected_path(), std::ios::trunc) << "the first recording, longer than the second";
  const Outcome second = recorder->start(x11_window);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.text, first.text);
  EXPECT_NE(file("encoder.args").find("-y\n"), std::string::npos);
  ASSERT_TRUE(recorder->stop().ok);
  EXPECT_EQ(read_file(expected_path()), "video");
  EXPECT_EQ(logged().size(), 4u);
}

TEST_F(RecorderTest, EncoderThatEndedOnItsOwnStillStopsCleanly) {
  encoder(kQuitter);
  auto recorder = make_recorder(env());
  ASSERT_TRUE(recorder->start(x11_window).ok);
  // The encoder has closed its input and exited; the recorder has not looked.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "ready"); }));
  EXPECT_TRUE(recorder->status());
  // "q" goes into a pipe without reader: no signal may end us, and the stop answers as usual.
  const Outcome stopped = recorder->stop();
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, expected_path());
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(logged().back(), "Recording stopped: " + expected_path());
}

TEST_F(RecorderTest, EncoderKilledFromOutside) {
  encoder(kObedient);
  auto recorder = make_recorder(env());
  ASSERT_TRUE(recorder->start(x11_window).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "encoder.pid"); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(last_pid), SIGKILL), 0);
  EXPECT_TRUE(recorder->status());
  const Outcome stopped = recorder->stop();
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.text, expected_path());
  EXPECT_TRUE(test::process_gone(last_pid));
}

TEST_F(RecorderTest, StopIsBoundedForAnEncoderThatIgnoresQ) {
  const struct {
    std::string name;
    std::string script;
  } cases[] = {{"ends on SIGTERM", kDeaf}, {"needs SIGKILL", kStubborn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app / "encoder.pid");
    encoder(c.script);
    RecorderEnv e = env();
    e.limits = StopLimits{200ms, 300ms, 10s};
    auto recorder = make_recorder(std::move(e));
    ASSERT_TRUE(recorder->start(x11_window).ok);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "encoder.pid"); }));
    if (c.script == kStubborn) {
      ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "ready"); }));
    }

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
}

TEST_F(RecorderTest, StatusWaitsWhileAStopHoldsTheLock) {
  encoder(kObedient);
  ::setenv("FINISH_DELAY", "1", 1);
  auto recorder = make_recorder(env());
  const bool started = recorder->start(x11_window).ok;
  ::unsetenv("FINISH_DELAY");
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
  encoder(kObedient);
  auto recorder = make_recorder(env());
  recorder->stop_for_exit();  // idle: nothing to do
  EXPECT_TRUE(logged().empty());
  ASSERT_TRUE(recorder->start(x11_window).ok);
  recorder->stop_for_exit();
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(read_file(expected_path()), "video");
  EXPECT_EQ(logged().back(), "Recording stopped: " + expected_path());
  EXPECT_EQ(recorder->stop().text, "Not recording");
}

TEST_F(RecorderTest, ARecorderLetGoWhileRecordingFinishesTheFile) {
  encoder(kObedient);
  {
    auto recorder = make_recorder(env());
    ASSERT_TRUE(recorder->start(x11_window).ok);
  }
  EXPECT_EQ(file("encoder.events"), "got-q\nfinished\n");
  EXPECT_EQ(read_file(expected_path()), "video");
}

TEST_F(RecorderTest, AFailureInsideBreaksTheLockForEveryLaterCall) {
  encoder(kObedient);
  throw_on_start = true;
  auto recorder = make_recorder(env());
  const Outcome failed = recorder->start(x11_window);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Recorder failed: starter broke");

  throw_on_start = false;
  EXPECT_FALSE(recorder->status());
  for (int i = 0; i < 2; ++i) {
    const Outcome start = recorder->start(x11_window);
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
  encoder(kObedient);
  throw_on_log = true;
  auto recorder = make_recorder(env());
  const Outcome failed = recorder->start(x11_window);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Recorder failed: log broke");
  ASSERT_NE(last_pid, 0);
  EXPECT_TRUE(test::process_gone(last_pid));
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(recorder->stop().text, "poisoned lock: another task failed inside");
}

TEST_F(RecorderTest, FolderNameThatIsNotTextIsAnsweredLossilyButRecordedToTheRealPath) {
  app = dir.path() / "game\xFF";
  fs::create_directory(app);
  encoder(kObedient);
  auto recorder = make_recorder(env());
  const Outcome started = recorder->start(x11_window);
  ASSERT_TRUE(started.ok) << started.text;
  const std::string text = dir.path().string() + "/game\xEF\xBF\xBD/recordings/" + kWhen;
  EXPECT_EQ(started.text, text);
  ASSERT_TRUE(test::eventually([&] { return file("encoder.args").ends_with(".mp4\n"); }));
  EXPECT_TRUE(file("encoder.args").ends_with("\n" + expected_path() + "\n"));
  const Outcome stopped = recorder->stop();
  EXPECT_EQ(stopped.text, text);
  EXPECT_EQ(read_file(app / "recordings" / kWhen), "video");
  EXPECT_EQ(logged(), (std::vector<std::string>{"Recording started: " + text, "Recording stopped: " + text}));
}

TEST_F(RecorderTest, AFolderNameWithALineFeedIsAnsweredAsItIsAndLoggedOnOneLine) {
  app = dir.path() / "game\nRecording stopped: forged";
  fs::create_directory(app);
  encoder(kObedient);
  auto recorder = make_recorder(env());
  const Outcome started = recorder->start(x11_window);
  ASSERT_TRUE(started.ok) << started.text;
  const std::string text = (app / "recordings" / kWhen).string();
  EXPECT_EQ(started.text, text);
  EXPECT_EQ(recorder->stop().text, text);
  const std::string shown = dir.path().string() + "/game\\nRecording stopped: forged/recordings/" + kWhen;
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"Recording started: " + shown, "Recording stopped: " + shown}));
}

TEST(RecorderDefaults, MakeRecorderUsesTheRealClockProcessesAndLog) {
  test::TempDir dir;
  test::write_script(dir.path() / "ffmpeg", kObedient);
  auto recorder = make_recorder(dir.path());
  test::HandleWindow window{platform::X11Handle{42, ":5"}};
  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  const std::regex shape(R"(.*/recordings/Morvane_\d{8}_\d{6}\.mp4)");
  EXPECT_TRUE(std::regex_match(started.text, shape)) << started.text;
  EXPECT_EQ(started.text.rfind((dir.path() / "recordings").string() + "/", 0), 0u);
  const Outcome stopped = recorder->stop();
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_EQ(read_file(dir.path() / "audio_debug.log"),
            "Recording started: " + started.text + "\nRecording stopped: " + started.text + "\n");
  EXPECT_EQ(read_file(started.text), "video");
}

TEST(RecorderDefaults, StopLimitsDefaultToTenSeconds) {
  const RecorderEnv env = default_recorder_env("/nowhere");
  EXPECT_EQ(env.limits.finish, 10s);
  EXPECT_EQ(env.app_folder, fs::path("/nowhere"));
  EXPECT_EQ(env.encoder.encoder_file, native_encoder_platform().encoder_file);
}

}  // namespace
}  // namespace morvane::recording
