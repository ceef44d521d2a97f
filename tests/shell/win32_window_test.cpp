// The Win32 windows on plain HWNDs and the main-thread queue, under Wine on a virtual display. The
// expected DPI comes from MORVANE_EXPECT_DPI (the LogPixels the runner set before starting the test).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shell/win32/dpi.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/win32_window.h"

namespace morvane::shell::win32 {
namespace {

using namespace std::chrono_literals;

// Runs the message loop until `done` holds; false after a generous bound (nothing may hang).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  // The condition is tested before the deadline and before any message is taken, so one that
  // already holds returns at once without dispatching anything.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // With no handles to wait for, this sleeps until input arrives or 20 ms pass. The timeout
    // matters for conditions that no message announces, such as the clock test in pump_briefly().
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    // Empties the queue before the condition is looked at again, so several messages may be
    // handled after it first becomes true.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Reuses pump_until() with a condition that turns true after 200 ms, to let messages that follow
// an operation be handled before a test reads the result.
void pump_briefly() {
  const auto until = std::chrono::steady_clock::now() + 200ms;
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

UINT expected_dpi() {
  const char* text = std::getenv("MORVANE_EXPECT_DPI");
  // 0 stands for an unset variable, and atoi also gives 0 for text that is not a number; the scale
  // test skips itself in both cases.
  return text ? static_cast<UINT>(std::atoi(text)) : 0;
}

int width(const RECT& r) {
  return r.right - r.left;
}
int height(const RECT& r) {
  return r.bottom - r.top;
}

// A window's attributes: the label and title, the inner size, then what `change` sets.
WindowSpec spec_of(std::string label, std::optional<Size> inner,
                   const std::function<void(WindowSpec&)>& change = {}) {
  WindowSpec spec;
  spec.label = label;
  spec.title = std::move(label);
  spec.inner_size = inner;
  if (change) change(spec);
  return spec;
}

class Win32ShellWindowTest : public testing::Test {
 protected:
  // Windows expects the DPI awareness of a process to be set before it makes its first window, so
  // this runs once ahead of all the tests and not in SetUp().
  static void SetUpTestSuite() { make_process_dpi_aware(); }

  // Binds the queue to the thread that also creates the windows and pumps the messages; work
  // posted by other threads runs there.
  void SetUp() override { ASSERT_TRUE(main_.bind_to_current_thread()); }

  // Creates a window whose events are collected in events_ under its label, then pumps so that the
  // messages of its creation are handled first. Events from the opening are collected too, which
  // is why tests that compare events clear the list afterwards. The fixture owns the window, and
  // the returned reference stays valid when windows_ grows, because the vector holds pointers.
  Win32ShellWindow& open(WindowSpec spec) {
    std::string error;
    auto window = Win32ShellWindow::create(
        main_, spec,
        [this](Win32ShellWindow& w, WindowEvent e) { events_.emplace_back(std::string(w.label()), e); },
        error);
    EXPECT_TRUE(window) << error;
    windows_.push_back(std::move(window));
    pump_briefly();
    return *windows_.back();
  }

  // Factor from logical to physical pixels, where 96 DPI is 1.0. At 144 DPI it is 1.5, so a
  // logical 1280 x 720 is expected as 1920 x 1080.
  static double scale() { return static_cast<double>(window_dpi(nullptr)) / 96.0; }

  // Declared before windows_, so it is destroyed after the windows that were created with it.
  MainThread main_;
  std::vector<std::unique_ptr<Win32ShellWindow>> windows_;
  std::vector<std::pair<std::string, WindowEvent>> events_;
};

TEST_F(Win32ShellWindowTest, ScaleIsTheDpiTheRunnerSet) {
  Win32ShellWindow& window = open(spec_of("main", Size{640, 480}));
  const UINT dpi = expected_dpi();
  if (dpi == 0) GTEST_SKIP() << "MORVANE_EXPECT_DPI is not set";
  EXPECT_EQ(window.scale_factor(), dpi / 96.0);
  const NativeHandle handle = window.native_handle();
  ASSERT_TRUE(std::holds_alternative<Win32Handle>(handle));
  EXPECT_EQ(std::get<Win32Handle>(handle).hwnd, reinterpret_cast<std::intptr_t>(window.hwnd()));
}

TEST_F(Win32ShellWindowTest, FullScreenCoversTheMonitorAndComesBackWindowed) {
  Win32ShellWindow& window =
      open(spec_of("main", Size{1280, 720}, [](WindowSpec& s) { s.fullscreen = true; }));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT rect{};
  GetWindowRect(window.hwnd(), &rect);
  // Compared with rcMonitor, the whole display, and not with rcWork, which leaves out the taskbar.
  EXPECT_TRUE(EqualRect(&rect, &monitor.rcMonitor));
  const Size monitor_px{static_cast<std::uint32_t>(width(monitor.rcMonitor)),
                        static_cast<std::uint32_t>(height(monitor.rcMonitor))};
  EXPECT_EQ(window.monitor_size(), monitor_px);
  // Without a frame the client area is as large as the window, so the inner size equals the
  // monitor's size in physical pixels.
  EXPECT_EQ(window.inner_size(), monitor_px);
  EXPECT_EQ(window.is_fullscreen(), true);
  EXPECT_EQ(GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION, 0);

  ASSERT_TRUE(window.set_fullscreen(false));
  pump_briefly();
  EXPECT_EQ(window.is_fullscreen(), false);
  // WS_CAPTION is made of two style bits, so the masked value is compared with the whole constant;
  // a nonzero test would pass with only one of them set.
  EXPECT_EQ(GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  const auto s = scale();
  // The window opened in full screen, so the 1280 x 720 of its spec first takes effect here. It
  // was given in logical pixels and is read back in physical ones.
  EXPECT_EQ(window.inner_size(),
            (Size{static_cast<std::uint32_t>(1280 * s), static_cast<std::uint32_t>(720 * s)}));
}

TEST_F(Win32ShellWindowTest, WindowedSizeIsLogicalAndCentred) {
  Win32ShellWindow& window = open(spec_of("main", Size{800, 600}));
  // Differs from the 800 x 600 the window opened with, so the check below fails if the call
  // changes nothing.
  ASSERT_TRUE(window.set_inner_size(Size{1280, 720}));
  ASSERT_TRUE(window.center());
  pump_briefly();
  const auto s = scale();
  EXPECT_EQ(window.inner_size(),
            (Size{static_cast<std::uint32_t>(1280 * s), static_cast<std::uint32_t>(720 * s)}));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT rect{};
  GetWindowRect(window.hwnd(), &rect);
  // Centring is measured within the work area. One pixel of difference is allowed because an odd
  // remainder cannot be halved: 641 spare pixels split into 320 and 321.
  EXPECT_NEAR(rect.left - monitor.rcWork.left, monitor.rcWork.right - rect.right, 1);
  EXPECT_NEAR(rect.top - monitor.rcWork.top, monitor.rcWork.bottom - rect.bottom, 1);
}

TEST_F(Win32ShellWindowTest, MaximiseAndRestore) {
  Win32ShellWindow& window = open(spec_of("main", Size{640, 480}));
  const auto before = window.inner_size();
  ASSERT_TRUE(window.maximize());
  ASSERT_TRUE(pump_until([&] { return IsZoomed(window.hwnd()) != 0; }));
  pump_briefly();
  const auto maximised = window.inner_size();
  // Both readings must hold a value before they are dereferenced below.
  ASSERT_TRUE(maximised && before);
  EXPECT_GT(maximised->width, before->width);
  EXPECT_GT(maximised->height, before->height);
  ASSERT_TRUE(window.unmaximize());
  ASSERT_TRUE(pump_until([&] { return IsZoomed(window.hwnd()) == 0; }));
  pump_briefly();
  EXPECT_EQ(window.inner_size(), before);
}

TEST_F(Win32ShellWindowTest, DecorationsOffKeepTheClientArea) {
  Win32ShellWindow& window = open(spec_of("main", Size{640, 480}));
  const auto before = window.inner_size();
  RECT client_before{};
  GetClientRect(window.hwnd(), &client_before);
  // Mapping to a null window converts to screen coordinates, and the 2 counts the rectangle's two
  // corners as points. Comparing on the screen shows that the client area neither moved nor
  // changed size when the frame went.
  MapWindowPoints(window.hwnd(), nullptr, reinterpret_cast<POINT*>(&client_before), 2);
  ASSERT_TRUE(window.set_decorations(false));
  pump_briefly();
  EXPECT_EQ(GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_EQ(window.inner_size(), before);
  RECT client_after{};
  GetClientRect(window.hwnd(), &client_after);
  MapWindowPoints(window.hwnd(), nullptr, reinterpret_cast<POINT*>(&client_after), 2);
  EXPECT_TRUE(EqualRect(&client_before, &client_after));
  ASSERT_TRUE(window.set_decorations(true));
  pump_briefly();
  EXPECT_EQ(GetWindowLongPtrW(window.hwnd(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(window.inner_size(), before);
}

TEST_F(Win32ShellWindowTest, MinimumSizeAppliesToTheDecoratedWindowAndFitsTheMonitor) {
  struct Case {
    Size minimum;
    bool decorations;
  };
  // The second minimum is larger than the display and must be cut down to it; the third has no
  // frame and expects no minimum at all.
  const std::vector<Case> cases = {{{800, 600}, true}, {{100000, 100000}, true}, {{800, 600}, false}};
  for (const auto& c : cases) {
    Win32ShellWindow& window = open(spec_of("main", Size{1024, 768}, [&c](WindowSpec& s) {
      s.minimum_size = c.minimum;
      s.decorations = c.decorations;
    }));
    MINMAXINFO info{};
    // Asks the window procedure directly for its size limits. The structure starts zeroed, so a
    // minimum that the window leaves alone reads as 0.
    SendMessageW(window.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
    const UINT dpi = window_dpi(window.hwnd());
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window.hwnd(), GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window.hwnd(), GWL_EXSTYLE));
    // The monitor is converted to logical pixels before the comparison: 1920 pixels at 144 DPI are
    // 1280, so a minimum of 800 stands and one of 100000 becomes 1280.
    const long min_w = std::min<long>(c.minimum.width, width(monitor.rcMonitor) * 96 / dpi);
    const long min_h = std::min<long>(c.minimum.height, height(monitor.rcMonitor) * 96 / dpi);
    // Converts the limit back to physical pixels, 800 at 144 DPI being 1200, and adds the frame,
    // because ptMinTrackSize measures the outer window.
    RECT frame = frame_for_client(RECT{0, 0, static_cast<LONG>(std::lround(min_w * dpi / 96.0)),
                                       static_cast<LONG>(std::lround(min_h * dpi / 96.0))},
                                  style, ex_style, dpi);
    if (c.decorations) {
      EXPECT_EQ(info.ptMinTrackSize.x, width(frame)) << c.minimum.width;
      EXPECT_EQ(info.ptMinTrackSize.y, height(frame)) << c.minimum.height;
    } else {
      EXPECT_EQ(info.ptMinTrackSize.x, 0);
      EXPECT_EQ(info.ptMinTrackSize.y, 0);
    }
    // Each round opens its window under the label main, so the native window goes before the next
    // one is made; its object stays in windows_.
    window.destroy();
  }
}

TEST_F(Win32ShellWindowTest, HiddenToolWindowIsNeverShown) {
  Win32ShellWindow& window = open(spec_of("audio", std::nullopt, [](WindowSpec& s) {
    s.visible = false;
    s.skip_taskbar = true;
  }));
  EXPECT_FALSE(window.show());
  EXPECT_FALSE(window.set_fullscreen(true));
  EXPECT_FALSE(IsWindowVisible(window.hwnd()));
  EXPECT_TRUE(GetWindowLongPtrW(window.hwnd(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  // The window was given no size and is not visible, yet it exists, so reading its size still
  // gives a value.
  EXPECT_TRUE(window.inner_size().has_value());
}

TEST_F(Win32ShellWindowTest, CloseRequestReachesTheHandlerAndTheWindowGoes) {
  Win32ShellWindow& window = open(spec_of("main", Size{640, 480}));
  // Drops the events of the opening, so that front() below is the first one caused by the close.
  events_.clear();
  // Posted and not sent, so nothing happens until pump_until() dispatches it.
  PostMessageW(window.hwnd(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([&] { return !window.alive(); }));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), (std::pair<std::string, WindowEvent>{"main", WindowEvent::kCloseRequested}));
  // The object outlives its native window: from here on reads give no value, operations return
  // false and the handle is an error.
  EXPECT_EQ(window.inner_size(), std::nullopt);
  EXPECT_FALSE(window.show());
  EXPECT_TRUE(std::holds_alternative<HandleError>(window.native_handle()));
}

TEST_F(Win32ShellWindowTest, FocusChangesReachTheHandler) {
  Win32ShellWindow& first = open(spec_of("main", Size{640, 480}));
  Win32ShellWindow& second = open(spec_of("other", Size{320, 240}));
  // Makes the first window active whichever one was active after opening. The list is cleared only
  // after that, so it records a single change of focus.
  ASSERT_TRUE(first.focus());
  ASSERT_TRUE(pump_until([&] { return GetActiveWindow() == first.hwnd(); }));
  events_.clear();
  ASSERT_TRUE(second.focus());
  ASSERT_TRUE(pump_until([&] { return GetActiveWindow() == second.hwnd(); }));
  // Keeps pumping after the switch so that a late or repeated event would land in the list and
  // fail the exact comparison, which also requires the loss to come before the gain.
  pump_briefly();
  const std::vector<std::pair<std::string, WindowEvent>> expected = {{"main", WindowEvent::kFocusLost},
                                                                     {"other", WindowEvent::kFocusGained}};
  EXPECT_EQ(events_, expected);
}

TEST_F(Win32ShellWindowTest, OperationsFromAWorkerRunOnTheMainThreadInOrder) {
  Win32ShellWindow& window = open(spec_of("main", Size{640, 480}));
  std::optional<Size> seen;
  std::optional<bool> fullscreen;
  bool done = false;
  std::thread worker([&] {
    window.set_fullscreen(true);
    // A read needs its answer from the main thread, and its place between the two changes shows
    // that it sees the first and not the second.
    fullscreen = window.is_fullscreen();
    window.set_fullscreen(false);
    window.set_inner_size(Size{700, 500});
    seen = window.inner_size();
    // Posted last, so it runs after the operations above, and it sets done on the same thread that
    // pump_until() reads it on.
    main_.post([&] { done = true; });
  });
  // The main thread has to pump before it joins: the worker's reads wait for it, so joining first
  // would leave both threads waiting for each other.
  ASSERT_TRUE(pump_until([&] { return done; }));
  worker.join();
  const auto s = scale();
  EXPECT_EQ(fullscreen, true);
  EXPECT_EQ(seen, (Size{static_cast<std::uint32_t>(700 * s), static_cast<std::uint32_t>(500 * s)}));
}

TEST(MainThreadQueue, KeepsOrderAnswersReadsAndFailsAfterTheEnd) {
  MainThread main;
  ASSERT_TRUE(main.bind_to_current_thread());
  const auto main_id = std::this_thread::get_id();
  std::vector<int> ran;
  std::optional<std::thread::id> answered_on;
  bool worker_done = false;
  std::thread worker([&] {
    // The number is captured by value because the closure runs later, when i has moved on. Only
    // the main thread touches ran until the worker is joined.
    for (int i = 0; i < 500; ++i) main.post([&ran, i] { ran.push_back(i); });
    // A read waits behind the posts and gets its answer from the main thread.
    answered_on = main.call([] { return std::this_thread::get_id(); });
    main.post([&] { worker_done = true; });
  });
  ASSERT_TRUE(pump_until([&] { return worker_done; }));
  worker.join();
  ASSERT_EQ(ran.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(answered_on, main_id);

  // A read that is queued when the loop ends gets nothing; later posts and reads fail at once.
  std::optional<int> late;
  bool late_returned = false;
  std::thread waiter([&] {
    late = main.call([] { return 7; });
    late_returned = true;
  });
  std::this_thread::sleep_for(100ms);  // the read is queued (or about to be): neither case may hang
  // Nothing pumps messages here, so end() must come before the join; it is what releases a waiter
  // whose read is still queued. The 7 is therefore never computed.
  main.end();
  waiter.join();
  EXPECT_TRUE(late_returned);
  EXPECT_EQ(late, std::nullopt);
  EXPECT_FALSE(main.post([] {}));
  EXPECT_EQ(main.call([] { return 1; }), std::nullopt);
  // Starts with a value, so the empty result below can only come from the call.
  std::optional<int> from_worker = 0;
  std::thread([&] { from_worker = main.call([] { return 2; }); }).join();
  EXPECT_EQ(from_worker, std::nullopt);
}

TEST(MainThreadTimer, RunsOnceAfterItsWaitUnlessCancelled) {
  MainThread main;
  ASSERT_TRUE(main.bind_to_current_thread());
  int fired = 0, cancelled = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  unsigned id = main.start_timer(150ms, [&] {
    ++fired;
    waited = std::chrono::steady_clock::now() - start;
  });
  unsigned other = main.start_timer(100ms, [&] { ++cancelled; });
  ASSERT_NE(id, 0u);
  ASSERT_NE(other, 0u);
  // With equal ids, cancelling the second timer would stop the first one as well.
  EXPECT_NE(id, other);
  // Cancelled before any message is pumped; its wait is the shorter one, so it would otherwise
  // have fired first.
  main.cancel_timer(other);
  ASSERT_TRUE(pump_until([&] { return fired > 0; }));
  // Leaves 10 ms below the requested 150 ms, because window timers are coarse compared with the
  // steady clock.
  EXPECT_GE(waited, 140ms);
  // The condition never holds, so this simply pumps for 400 ms, time enough for two more periods
  // of 150 ms.
  pump_until([] { return false; }, 400ms);  // a window timer repeats unless it is killed
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
  // Off the main thread no timer is set.
  unsigned from_worker = 1;
  std::thread([&] { from_worker = main.start_timer(10ms, [] {}); }).join();
  // 0 means that no timer was set; the variable starts at 1 so that the 0 has to come from the
  // call.
  EXPECT_EQ(from_worker, 0u);
}

}  // namespace
}  // namespace morvane::shell::win32
