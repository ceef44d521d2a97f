/*
 * Checks the window commands by running them against FakeWindow and FakeApp and comparing the
 * exact calls those fakes recorded. calls() holds reads and actions alike, while actions() leaves
 * the reads out, so a test can check the order of changes apart from the queries before them. Most
 * tests loop over a table of cases and build a fresh fake for each, so no recorded call carries
 * over. Naming an operation in a fake's failing set makes it fail, which is how the fallback
 * values and the carry-on-after-failure behaviour are exercised.
 */
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace morvane::windows {
namespace {

using platform::Size;
using test::FakeApp;
using test::FakeWindow;
using Strings = std::vector<std::string>;

// The result is physical / scale with the fraction dropped, held within the 32-bit unsigned range:
// 2560 / 1.5 is 1706.67 and gives 1706, and 4294967295 / 0.5 stays at 4294967295. The odd scales
// follow from the same division: 100 / 0.0 is infinity and gives the maximum, 0 / 0.0 is NaN and
// gives 0, and 100 / -1.0 is negative and gives 0. The clamp must come before the conversion,
// since casting an out-of-range double or NaN to an integer is undefined in C++.
TEST(LogicalExtent, DividesTruncatesAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint32_t physical;
    double scale;
    std::uint32_t logical;
  } cases[] = {
      {1920, 1.0, 1920},
      {1080, 1.0, 1080},
      {1920, 1.25, 1536},
      {1080, 1.25, 864},
      {2560, 1.5, 1706},
      {1440, 1.5, 960},
      {3840, 2.0, 1920},
      {0, 1.5, 0},
      {1920, 0.5, 3840},
      {4294967295u, 0.5, 4294967295u},
      {4294967295u, 1.0, 4294967295u},
      {100, nan, 0},
      {100, inf, 0},
      {100, -1.0, 0},
      {100, 0.0, 4294967295u},
      {0, 0.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logical_extent(c.physical, c.scale), c.logical) << c.physical << " / " << c.scale;
  }
}

// NaN has its own case because it compares false with everything: a guard written as scale <= 0
// would let it through, while one that requires scale > 0 rejects it.
TEST(ReadScale, FallsBackToOneWhenTheReadFailsOrIsNotAPositiveNumber) {
  struct Case {
    std::optional<double> answer;
    bool fails;
    double scale;
  } cases[] = {
      {1.25, false, 1.25},
      {2.0, false, 2.0},
      {1.25, true, 1.0},
      {std::nullopt, false, 1.0},
      {0.0, false, 1.0},
      {-1.5, false, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), false, 1.0},
  };
  for (const auto& c : cases) {
    FakeWindow window("main");
    window.scale = c.answer;
    // The stored answer stays at 1.25 in the failing case, so a result of 1.0 can only come from
    // handling the failure.
    if (c.fails) window.failing.insert("scale_factor");
    EXPECT_EQ(read_scale(window), c.scale);
  }
}

// What set_window_size did, with the window actions that had happened when each log line and the
// pause came.
struct Observed {
  Strings lines;
  // Runs parallel to lines: entry i is the number of actions already recorded when lines[i] was
  // logged.
  std::vector<std::size_t> actions_at_line;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::size_t> actions_at_pause;
};

// Both callbacks only record, so the requested pause is noted and no time is spent waiting. They
// hold references to seen and window, which is sound as long as they are called before
// set_window_size returns.
Observed run_set_window_size(FakeWindow& window, Size requested) {
  Observed seen;
  set_window_size(
      window, requested,
      [&](std::string_view line) {
        // Copies the text, because a string_view does not own its characters and may not outlive
        // the callback.
        seen.lines.emplace_back(line);
        seen.actions_at_line.push_back(window.actions().size());
      },
      [&](std::chrono::milliseconds pause) {
        seen.pauses.push_back(pause);
        seen.actions_at_pause.push_back(window.actions().size());
      });
  return seen;
}

TEST(SetWindowSize, SizesOrMaximisesByTheStrictLogicalComparison) {
  struct Case {
    std::optional<double> scale;
    std::optional<Size> monitor;
    Size requested;
    std::string first_line;
    std::string second_line;
    Strings tail;  // actions after the pause
  } cases[] = {
      {1.0,
       Size{1920, 1080},
       {1280, 720},
       "set_window_size: requested=1280x720 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: set logical 1280x720",
       {"unmaximize", "set_inner_size 1280x720", "center"}},
      {1.0,
       Size{1920, 1080},
       {1920, 1080},
       "set_window_size: requested=1920x1080 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.0,
       Size{1920, 1080},
       {1920, 720},
       "set_window_size: requested=1920x720 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.0,
       Size{1920, 1080},
       {1280, 1080},
       "set_window_size: requested=1280x1080 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.25,
       Size{1920, 1080},
       {1280, 720},
       "set_window_size: requested=1280x720 scale=1.25 screen=1920x1080 logical=1536x864",
       "set_window_size: set logical 1280x720",
       {"unmaximize", "set_inner_size 1280x720", "center"}},
      {1.25,
       Size{1920, 1080},
       {1600, 900},
       "set_window_size: requested=1600x900 scale=1.25 screen=1920x1080 logical=1536x864",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.25,
       Size{1920, 1080},
       {1535, 863},
       "set_window_size: requested=1535x863 scale=1.25 screen=1920x1080 logical=1536x864",
       "set_window_size: set logical 1535x863",
       {"unmaximize", "set_inner_size 1535x863", "center"}},
      {1.5,
       Size{2560, 1440},
       {1706, 959},
       "set_window_size: requested=1706x959 scale=1.5 screen=2560x1440 logical=1706x960",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.5,
       Size{2560, 1440},
       {1705, 959},
       "set_window_size: requested=1705x959 scale=1.5 screen=2560x1440 logical=1706x960",
       "set_window_size: set logical 1705x959",
       {"unmaximize", "set_inner_size 1705x959", "center"}},
      {1.0,
       std::nullopt,
       {800, 600},
       "set_window_size: requested=800x600 scale=1 screen=0x0 logical=0x0",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
      {1.0,
       Size{1920, 1080},
       {0, 0},
       "set_window_size: requested=0x0 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: set logical 0x0",
       {"unmaximize", "set_inner_size 0x0", "center"}},
      {std::nullopt,
       Size{1920, 1080},
       {1280, 720},
       "set_window_size: requested=1280x720 scale=1 screen=1920x1080 logical=1920x1080",
       "set_window_size: set logical 1280x720",
       {"unmaximize", "set_inner_size 1280x720", "center"}},
      {2.0,
       Size{3840, 2160},
       {4294967295u, 0},
       "set_window_size: requested=4294967295x0 scale=2 screen=3840x2160 logical=1920x1080",
       "set_window_size: MAXIMIZED",
       {"maximize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    FakeWindow window("main");
    window.scale = c.scale;
    window.monitor = c.monitor;
    Observed seen = run_set_window_size(window, c.requested);

    EXPECT_EQ(seen.lines, (Strings{c.first_line, c.second_line}));
    // Both branches share this prefix, which is why the pause is expected after exactly two
    // actions. Sizing then ends with five actions in all and maximising with three.
    Strings expected = {"set_fullscreen false", "set_decorations true"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(window.actions(), expected);
    // The first line comes before any action; the pause after leaving full screen and showing the
    // decorations; the second line after the last action.
    EXPECT_EQ(seen.actions_at_line, (std::vector<std::size_t>{0, expected.size()}));
    EXPECT_EQ(seen.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(150)}));
    EXPECT_EQ(seen.actions_at_pause, (std::vector<std::size_t>{2}));
    // Reads come first: scale, then monitor.
    ASSERT_GE(window.calls().size(), 2u);
    // The ASSERT above ends the test when fewer than two calls were recorded, so these indexes
    // stay in range.
    EXPECT_EQ(window.calls()[0], "scale_factor");
    EXPECT_EQ(window.calls()[1], "monitor_size");
  }
}

// No failure may stop the sequence or skip a later step. The failed scale read falls back to 1,
// and the stored monitor is ignored because its read fails.
TEST(SetWindowSize, FailingOperationsChangeNothingInTheSequence) {
  FakeWindow window("main");
  window.scale = 1.0;
  window.monitor = Size{1920, 1080};
  window.failing = {"set_fullscreen", "set_decorations", "unmaximize",  "set_inner_size",
                    "center",         "monitor_size",    "scale_factor"};
  Observed seen = run_set_window_size(window, {1280, 720});
  // A failed monitor read counts as no monitor, so the request maximises.
  EXPECT_EQ(seen.lines, (Strings{"set_window_size: requested=1280x720 scale=1 screen=0x0 logical=0x0",
                                 "set_window_size: MAXIMIZED"}));
  // Failed actions are still recorded by the fake, so this list shows what was attempted and not
  // what succeeded.
  EXPECT_EQ(window.actions(), (Strings{"set_fullscreen false", "set_decorations true", "maximize"}));
}

// Entering removes the decorations and the maximised state before asking for full screen. Leaving
// makes a single call and does not bring the decorations back; set_window_size is the command that
// shows them again.
TEST(SetFullscreen, HidesDecorationsAndLeavesMaximisedOnlyWhenEntering) {
  struct Case {
    bool enabled;
    Strings actions;
  } cases[] = {
      {true, {"set_decorations false", "unmaximize", "set_fullscreen true"}},
      {false, {"set_fullscreen false"}},
  };
  for (const auto& c : cases) {
    FakeWindow window("main");
    set_fullscreen(window, c.enabled);
    // Compares calls() and not actions(), so an added read would fail the test too.
    EXPECT_EQ(window.calls(), c.actions);

    // Repeats the case with every operation failing: the same calls must be attempted in the same
    // order.
    FakeWindow failing("main");
    failing.failing = {"set_decorations", "unmaximize", "set_fullscreen"};
    set_fullscreen(failing, c.enabled);
    EXPECT_EQ(failing.calls(), c.actions);
  }
}

TEST(GetWindowState, AnswersExactlyFiveKeysWithDefaultsForFailedReads) {
  struct Case {
    std::optional<bool> fullscreen;
    std::optional<Size> inner;
    std::optional<Size> monitor;
    // The case that uses this also fills in real values, so the false and zeros it expects must
    // come from the failed reads.
    std::set<std::string> failing;
    nlohmann::json expected;
  } cases[] = {
      {true,
       Size{1600, 900},
       Size{1920, 1080},
       {},
       {{"fullscreen", true},
        {"width", 1600},
        {"height", 900},
        {"screenWidth", 1920},
        {"screenHeight", 1080}}},
      {false,
       Size{1280, 720},
       std::nullopt,
       {},
       {{"fullscreen", false}, {"width", 1280}, {"height", 720}, {"screenWidth", 0}, {"screenHeight", 0}}},
      {std::nullopt,
       std::nullopt,
       std::nullopt,
       {},
       {{"fullscreen", false}, {"width", 0}, {"height", 0}, {"screenWidth", 0}, {"screenHeight", 0}}},
      {true,
       Size{1600, 900},
       Size{1920, 1080},
       {"is_fullscreen", "inner_size", "monitor_size"},
       {{"fullscreen", false}, {"width", 0}, {"height", 0}, {"screenWidth", 0}, {"screenHeight", 0}}},
      {false,
       Size{4294967295u, 0},
       Size{3840, 2160},
       {},
       {{"fullscreen", false},
        {"width", 4294967295u},
        {"height", 0},
        {"screenWidth", 3840},
        {"screenHeight", 2160}}},
  };
  for (const auto& c : cases) {
    FakeWindow window("main");
    window.fullscreen = c.fullscreen;
    window.inner = c.inner;
    window.monitor = c.monitor;
    window.failing = c.failing;
    nlohmann::json state = get_window_state(window);
    EXPECT_EQ(state, c.expected);
    // Checked before the lookups below, because operator[] on a non-const json object inserts a
    // missing key and would change the size.
    EXPECT_EQ(state.size(), 5u);
    EXPECT_TRUE(state["fullscreen"].is_boolean());
    // The equality check above cannot settle the number type, since nlohmann::json treats signed
    // 1600 and unsigned 1600 as equal. The stored type is therefore tested on its own.
    for (const char* key : {"width", "height", "screenWidth", "screenHeight"}) {
      EXPECT_TRUE(state[key].is_number_unsigned()) << key;
    }
    EXPECT_TRUE(window.actions().empty());
  }
}

// A window whose shell reads its whole state at once: get_window_state asks it once and nothing else.
class OneReadWindow final : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Bypasses the fake's recording, so any entry in calls() would reveal a separate read. The
  // missing monitor must still come out as a 0x0 screen.
  platform::WindowState state() override {
    ++state_reads;
    return {true, Size{800, 600}, std::nullopt};
  }
  int state_reads = 0;
};

TEST(GetWindowState, ReadsTheWholeStateInOneCallWhereTheWindowOffersIt) {
  OneReadWindow window("main");
  EXPECT_EQ(
      get_window_state(window),
      (nlohmann::json{
          {"fullscreen", true}, {"width", 800}, {"height", 600}, {"screenWidth", 0}, {"screenHeight", 0}}));
  EXPECT_EQ(window.state_reads, 1);
  EXPECT_TRUE(window.calls().empty());
}

// The exit goes through the app as a request carrying status 0, and the open window is neither
// read nor changed on the way.
TEST(ExitApp, QueuesExitWithStatusZero) {
  FakeApp app;
  FakeWindow& main = app.add_window("main");
  exit_app(app);
  EXPECT_EQ(app.exit_requests(), (std::vector<int>{0}));
  EXPECT_TRUE(main.calls().empty());
}

}  // namespace
}  // namespace morvane::windows
