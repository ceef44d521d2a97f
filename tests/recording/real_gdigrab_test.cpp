// The recorder with the ffmpeg.exe the package ships, on a real window: run under Wine on a virtual
// display by run_real_gdigrab_test.sh, which then checks the video on the Linux side (ffprobe, one
// frame's pixels). Environment: MORVANE_FFMPEG_EXE (the encoder to install beside the "application"),
// MORVANE_RECORDING_OUT (the folder that gets "recordings" and the log).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "fake_window.h"
#include "recording/recorder.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the checks on the Linux side expect: an odd-sized client area painted one colour.
constexpr int kWidth = 641;
constexpr int kHeight = 479;
constexpr COLORREF kColour = RGB(0x33, 0x99, 0xCC);

LRESULT CALLBACK paint_solid(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(hwnd, &paint);
    HBRUSH brush = ::CreateSolidBrush(kColour);
    RECT client;
    ::GetClientRect(hwnd, &client);
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
    ::EndPaint(hwnd, &paint);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// A top-level window with a client area of kWidth x kHeight, painted kColour by a thread of its own
// that keeps its messages flowing while the encoder captures it.
class SolidWindow {
 public:
  SolidWindow() {
    std::promise<HWND> made;
    auto handle = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = paint_solid;
      window_class.hInstance = ::GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"MorvaneRecordingTarget";
      ::RegisterClassW(&window_class);
      RECT frame{0, 0, kWidth, kHeight};
      ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
      HWND hwnd = ::CreateWindowExW(0, window_class.lpszClassName, L"Recording target", WS_OVERLAPPEDWINDOW,
                                    20, 20, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                    nullptr, window_class.hInstance, nullptr);
      ::ShowWindow(hwnd, SW_SHOW);
      ::UpdateWindow(hwnd);
      thread_id_ = ::GetCurrentThreadId();
      made.set_value(hwnd);
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::DestroyWindow(hwnd);
    });
    hwnd_ = handle.get();
  }
  ~SolidWindow() {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  SolidWindow(const SolidWindow&) = delete;
  SolidWindow& operator=(const SolidWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
};

class RealGdigrab : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* encoder = std::getenv("MORVANE_FFMPEG_EXE");
    const char* out = std::getenv("MORVANE_RECORDING_OUT");
    ASSERT_TRUE(encoder && out) << "run by run_real_gdigrab_test.sh";
    out_ = fs::path(out);
    fs::create_directories(out_);
    fs::copy_file(encoder, app_.path() / "ffmpeg.exe");
  }

  test::TempDir app_;
  fs::path out_;
};

// Records the window by its handle for about two seconds and stops with "q"; the video is left in
// MORVANE_RECORDING_OUT/recordings for the checks on the Linux side.
TEST_F(RealGdigrab, RecordsAnOddSizedWindowByItsHandle) {
  SolidWindow target;
  ASSERT_NE(target.hwnd(), nullptr);
  RECT client;
  ASSERT_TRUE(::GetClientRect(target.hwnd(), &client));
  ASSERT_EQ(client.right, kWidth);
  ASSERT_EQ(client.bottom, kHeight);

  test::HandleWindow window{platform::Win32Handle{reinterpret_cast<std::intptr_t>(target.hwnd())}};
  auto recorder = make_recorder(app_.path(), out_);
  const Outcome started = recorder->start(window);
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_TRUE(recorder->status());
  // The encoder has opened the capture and the output once the file has its first bytes; a loaded
  // machine can take seconds to get there.
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ec;
    return fs::file_size(fs::path(started.text), ec) > 0 && !ec;
  }));
  std::this_thread::sleep_for(2s);
  const auto asked = std::chrono::steady_clock::now();
  const Outcome stopped = recorder->stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, started.text);
  EXPECT_FALSE(recorder->status());
  EXPECT_LT(took, 10s) << "the encoder did not finish on \"q\"";
  std::printf("stop took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(test::read_file(out_ / "audio_debug.log"),
            "Recording started: " + started.text + "\nRecording stopped: " + started.text + "\n");
}

// A handle that names no window: the encoder ends at once, and the start says so.
TEST_F(RealGdigrab, AHandleOfNoWindowIsAFailedStart) {
  SolidWindow target;
  const auto gone = reinterpret_cast<std::intptr_t>(target.hwnd()) + 0x1000;
  ASSERT_FALSE(::IsWindow(reinterpret_cast<HWND>(gone)));
  test::HandleWindow window{platform::Win32Handle{gone}};
  const fs::path files = app_.path() / "files";
  RecorderEnv env = default_recorder_env(app_.path(), files);
  env.start_watch = 60s;  // the encoder's exit ends the wait; the limit only bounds a slow start-up
  auto recorder = make_recorder(std::move(env));
  const Outcome started = recorder->start(window);
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.text, "Failed to start ffmpeg: it exited at once (exit status 1)");
  EXPECT_FALSE(recorder->status());
  EXPECT_TRUE(fs::is_empty(files / "recordings"));
  const std::string log = test::read_file(files / "audio_debug.log");
  EXPECT_EQ(log.rfind("Recording not started: ", 0), 0u) << log;
  EXPECT_NE(log.find(": ffmpeg exited at once (exit status 1)\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace morvane::recording
