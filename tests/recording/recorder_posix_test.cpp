// The recorder where POSIX has its own cases: permission bits, signals, paths that are bytes. Shell
// scripts play the encoder.
#include "recording/recorder.h"

#include <gtest/gtest.h>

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
#include "recorder_fixture.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

using test_support::kWhen;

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

class RecorderPosixTest : public test_support::RecorderFixture {
 protected:
  RecorderEnv env(EncoderPlatform platform = x11_encoder_platform()) {
    return RecorderFixture::env(std::move(platform));
  }
  void encoder(const std::string& body, const std::string& name = "ffmpeg") {
    test::write_script(app / name, body);
  }
  std::string expected_path() { return (app / "recordings" / kWhen).string(); }

  test::HandleWindow x11_window{platform::X11Handle{0x1a00003, ":99"}};
};

TEST_F(RecorderPosixTest, AnEncoderThatCannotRunAnswersTheSystemText) {
  const platform::NativeHandle x11 = platform::X11Handle{7, ":0"};
  const struct {
    std::string name;
    EncoderPlatform platform;
    platform::NativeHandle handle;
    std::string encoder_file;  // "" for none
    fs::perms mode;
    std::string error;
  } cases[] = {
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

// The stand-in that needs SIGKILL is the common test's; here the one that SIGTERM ends.
TEST_F(RecorderPosixTest, StopIsBoundedForAnEncoderThatIgnoresQ) {
  const struct {
    std::string name;
    std::string script;
  } cases[] = {{"ends on SIGTERM", kDeaf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(app / "encoder.pid");
    encoder(c.script);
    RecorderEnv e = env();
    e.limits = StopLimits{200ms, 300ms, 10s};
    auto recorder = make_recorder(std::move(e));
    ASSERT_TRUE(recorder->start(x11_window).ok);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(app / "encoder.pid"); }));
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
}

TEST_F(RecorderPosixTest, FolderNameThatIsNotTextIsAnsweredLossilyButRecordedToTheRealPath) {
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

TEST_F(RecorderPosixTest, AFolderNameWithALineFeedIsAnsweredAsItIsAndLoggedOnOneLine) {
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

}  // namespace
}  // namespace morvane::recording
