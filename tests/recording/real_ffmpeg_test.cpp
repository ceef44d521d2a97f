// Records a real, odd-sized X window with the real encoder through the recorder, on a private Xvfb
// display, and checks the files with ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_window.h"
#include "platform/child_process.h"
#include "recording/encoder_command.h"
#include "recording/recorder.h"
#include "script_files.h"
#include "support/temp_dir.h"

#if MORVANE_HAVE_X11
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct RunResult {
  int exit_status = -1;  // -1: did not exit within the bound
  std::string output;    // standard output and error together
};

// Runs a program to its end (killed after `limit`), collecting what it prints.
RunResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = 60s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (auto& a : copies) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, copies[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  RunResult result;
  if (rc != 0) {
    ::close(fds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> probe(const fs::path& ffprobe, const std::string& file) {
  const RunResult r = run({ffprobe.string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=codec_name,width,height,pix_fmt:format=duration", "-of",
                           "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> values;
  std::stringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

#if MORVANE_HAVE_X11

// A private Xvfb on the first free display number from 90 up, ended (by its id) at the end.
class PrivateXvfb {
 public:
  explicit PrivateXvfb(const fs::path& xvfb) {
    for (int number = 90 + static_cast<int>(::getpid() % 50); number < 400; ++number) {
      const std::string name = ":" + std::to_string(number);
      if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        continue;
      auto started =
          platform::start_child_process(xvfb, {name, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
      if (!started.process) return;
      auto server = std::move(started.process);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (server->wait_for(0ms)) break;  // the number was taken after all
        if (Display* d = XOpenDisplay(name.c_str())) {
          display_ = d;
          name_ = name;
          server_ = std::move(server);
          return;
        }
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~PrivateXvfb() {
    if (display_) XCloseDisplay(display_);
    if (server_) {
      server_->terminate();
      if (!server_->wait_for(10s)) server_->kill();
    }
  }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<platform::ChildProcess> server_;
  Display* display_ = nullptr;
  std::string name_;
};

// A mapped window of exactly `width` x `height` pixels at the top left, filled with a colour.
::Window open_window(Display* d, unsigned width, unsigned height) {
  const int screen = DefaultScreen(d);
  ::Window w =
      XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, BlackPixel(d, screen), 0x3366CC);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XEvent event;
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify);
  XSync(d, False);
  return w;
}

class RealEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = find_program("ffmpeg");
    ffprobe_ = find_program("ffprobe");
    auto xvfb = find_program("Xvfb");
    if (!ffmpeg_ || !ffprobe_ || !xvfb) GTEST_SKIP() << "needs ffmpeg, ffprobe and Xvfb (scripts/deps.sh)";
    x_ = std::make_unique<PrivateXvfb>(*xvfb);
    ASSERT_NE(x_->display(), nullptr) << "no private Xvfb display could be started";
    // The encoder lies beside the "executable": the real one, linked into the application folder.
    fs::create_symlink(*ffmpeg_, app_.path() / "ffmpeg");
  }

  std::optional<fs::path> ffmpeg_, ffprobe_;
  std::unique_ptr<PrivateXvfb> x_;
  test::TempDir app_;
};

// The even-size filter is what makes odd sizes work: the plain capture-and-encode command line ends
// the encoder at once on such a window.
TEST_F(RealEncoder, OddWindowFailsWithoutTheEvenSizeFilter) {
  const ::Window w = open_window(x_->display(), 333, 201);
  std::vector<std::string> argv = {ffmpeg_->string()};
  for (const auto& a : x11grab_arguments(w, x_->name(), (app_.path() / "plain.mp4").string())) {
    if (a == "-vf" || a == kEvenSizeFilter) continue;
    argv.push_back(a);
  }
  argv.insert(argv.begin() + 1, {"-t", "1"});
  const RunResult r = run(argv);
  EXPECT_NE(r.exit_status, 0) << r.output;
  EXPECT_NE(r.exit_status, -1) << "the encoder did not end";
}

// Waits (bounded) until the encoder has written the start of `video`: it has opened the capture and the
// encoder, so the time recorded from here on is real time. A loaded machine can take seconds to get there.
bool capturing(const std::string& video) {
  return test::eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(video, ec) > 0 && !ec;
  });
}

TEST_F(RealEncoder, RecordsAnOddSizedWindowToAPlayableEvenSizedVideo) {
  const ::Window w = open_window(x_->display(), 333, 201);
  test::HandleWindow window{platform::X11Handle{w, x_->name()}};
  auto recorder = make_recorder(app_.path(), app_.path());

  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_TRUE(recorder->status());
  ASSERT_TRUE(capturing(started.text));
  std::this_thread::sleep_for(2s);
  const Outcome stopped = recorder->stop();
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_FALSE(recorder->status());

  auto info = probe(*ffprobe_, stopped.text);
  EXPECT_EQ(info["codec_name"], "h264");
  EXPECT_EQ(info["width"], "334");
  EXPECT_EQ(info["height"], "202");
  EXPECT_EQ(info["pix_fmt"], "yuv420p");
  const double duration = std::atof(info["duration"].c_str());
  EXPECT_GT(duration, 1.0) << info["duration"];
  EXPECT_LT(duration, 10.0) << info["duration"];

  const RunResult decode = run({ffmpeg_->string(), "-v", "error", "-i", stopped.text, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_status, 0);
  EXPECT_EQ(decode.output, "");
  EXPECT_EQ(test::read_file(app_.path() / "audio_debug.log"),
            "Recording started: " + started.text + "\nRecording stopped: " + started.text + "\n");
}

// An encoder that cannot open its input ends at once: the start says so instead of answering a path.
TEST_F(RealEncoder, AWindowItCannotCaptureIsAFailedStart) {
  const ::Window w = open_window(x_->display(), 64, 48);
  test::HandleWindow window{platform::X11Handle{w + 0x100000, x_->name()}};  // no such window
  RecorderEnv e = default_recorder_env(app_.path(), app_.path());
  e.start_watch = 30s;  // the encoder's exit ends the wait; the limit only bounds a slow start-up
  auto recorder = make_recorder(std::move(e));
  const Outcome started = recorder->start(window);
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.text, "Failed to start ffmpeg: it exited at once (exit status 1)");
  EXPECT_FALSE(recorder->status());
  EXPECT_EQ(recorder->stop().text, "Not recording");
  const std::string log = test::read_file(app_.path() / "audio_debug.log");
  EXPECT_EQ(log.rfind("Recording not started: ", 0), 0u) << log;
  EXPECT_NE(log.find(": ffmpeg exited at once (exit status 1)\n"), std::string::npos) << log;
}

TEST_F(RealEncoder, StopForExitLeavesAPlayableFile) {
  const ::Window w = open_window(x_->display(), 241, 157);
  test::HandleWindow window{platform::X11Handle{w, x_->name()}};
  auto recorder = make_recorder(app_.path(), app_.path());
  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_TRUE(capturing(started.text));
  std::this_thread::sleep_for(2s);
  recorder->stop_for_exit();
  EXPECT_FALSE(recorder->status());

  auto info = probe(*ffprobe_, started.text);
  EXPECT_EQ(info["codec_name"], "h264");
  EXPECT_EQ(info["width"], "242");
  EXPECT_EQ(info["height"], "158");
  const double duration = std::atof(info["duration"].c_str());
  EXPECT_GT(duration, 1.0) << info["duration"];
  EXPECT_LT(duration, 10.0) << info["duration"];
  const RunResult decode = run({ffmpeg_->string(), "-v", "error", "-i", started.text, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_status, 0);
  EXPECT_EQ(decode.output, "");
}

#else

TEST(RealEncoder, NeedsX11) {
  GTEST_SKIP() << "built without the X11 client library (libx11-dev)";
}

#endif

}  // namespace
}  // namespace morvane::recording
