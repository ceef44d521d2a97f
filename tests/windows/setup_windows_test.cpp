/*
 * Checks how the two windows are described and the order in which setup creates and arranges them.
 * Each setup test prepares a FakeApp, runs setup_windows through run_setup and compares three
 * records: the returned error, the log lines and the fake's journal of calls. The game window is
 * created, asked for its scale and monitor, then sized or maximised and shown; the audio window
 * comes after it. Anything a fake window should answer or refuse has to be set before the run.
 */
#include "windows/setup_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace morvane::windows {
namespace {

using platform::Size;
using test::FakeApp;
using Strings = std::vector<std::string>;

// Fills in the flag by exact comparison, because setup takes the struct as given and no parser
// runs here. "Fullscreen" therefore counts as windowed.
DisplaySettings settings(std::string mode, std::uint32_t width, std::uint32_t height) {
  DisplaySettings s;
  s.mode = std::move(mode);
  s.width = width;
  s.height = height;
  s.fullscreen = (s.mode == "fullscreen");
  return s;
}

TEST(WindowSpecs, GameWindowFollowsTheDisplayMode) {
  for (bool fullscreen : {true, false}) {
    platform::WindowSpec spec = main_window_spec(settings(fullscreen ? "fullscreen" : "windowed", 1280, 720));
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.page, "index.html");
    EXPECT_EQ(spec.title, "Morvane");
    EXPECT_EQ(spec.inner_size, (Size{800, 600}));
    EXPECT_EQ(spec.minimum_size, (Size{900, 600}));
    EXPECT_TRUE(spec.resizable);
    EXPECT_EQ(spec.fullscreen, fullscreen);
    EXPECT_EQ(spec.decorations, !fullscreen);
    // A windowed game window starts hidden, so that it can be sized and placed before the later
    // show call; a full-screen one needs no such steps and is visible from creation.
    EXPECT_EQ(spec.visible, fullscreen);
    EXPECT_FALSE(spec.skip_taskbar);
    EXPECT_TRUE(spec.page_api);
  }
}

TEST(WindowSpecs, AudioWindowIsHiddenWithoutTaskbarSizeOrPageApi) {
  platform::WindowSpec spec = audio_window_spec();
  EXPECT_EQ(spec.label, "audio");
  EXPECT_EQ(spec.page, "audio.html");
  EXPECT_EQ(spec.title, "Morvane Audio");
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.inner_size.has_value());
  EXPECT_FALSE(spec.minimum_size.has_value());
  EXPECT_FALSE(spec.page_api);
}

// What one run leaves behind: no result means success, otherwise it holds the error text, and the
// lines are in the order they were logged.
struct SetupRun {
  std::optional<std::string> result;
  Strings lines;
};

SetupRun run_setup(FakeApp& app, DisplaySettings s) {
  SetupRun run;
  // Each line arrives as a view and is copied into a string, so the record doesn't depend on the
  // logger's buffer after the call.
  run.result = setup_windows(app, std::move(s), [&](std::string_view line) { run.lines.emplace_back(line); });
  return run;
}

TEST(SetupWindows, AppliesTheDisplayModeAndShowsLast) {
  // A windowed game is maximised when either side, multiplied by the scale, reaches the monitor's.
  // At scale 1.25, 1536x864 becomes 1920x1080 and fills a 1920x1080 screen exactly, so it is
  // maximised; 1535x863 becomes 1918.75x1078.75 and is set as a size and centred. At scale 1,
  // 1920x720 is maximised for its width alone.
  struct Case {
    DisplaySettings settings;
    // Without a value the window can't tell its scale, and setup goes on with 1.
    std::optional<double> scale;
    // Without a value the screen counts as 0x0, which even 800x600 reaches, so a windowed game is
    // maximised.
    std::optional<Size> monitor;
    Strings lines;
    // Empty for full screen: the window is created in its final state and nothing more is done to
    // it.
    Strings main_actions;
  } cases[] = {
      {settings("fullscreen", 1920, 1080),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode=fullscreen requested=1920x1080 scale=1 screen=1920x1080 fullscreen=true"},
       {}},
      {settings("fullscreen", 1280, 720),
       1.5,
       std::nullopt,
       {"STARTUP: mode=fullscreen requested=1280x720 scale=1.5 screen=0x0 fullscreen=true"},
       {}},
      {settings("windowed", 1280, 720),
       1.5,
       Size{2560, 1440},
       {"STARTUP: mode=windowed requested=1280x720 scale=1.5 screen=2560x1440 fullscreen=false",
        "STARTUP: set logical 1280x720"},
       {"set_inner_size 1280x720", "center", "show"}},
      {settings("windowed", 1920, 1080),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1920x1080 scale=1 screen=1920x1080 fullscreen=false",
        "STARTUP: MAXIMIZED"},
       {"maximize", "show"}},
      {settings("windowed", 1920, 720),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1920x720 scale=1 screen=1920x1080 fullscreen=false",
        "STARTUP: MAXIMIZED"},
       {"maximize", "show"}},
      {settings("windowed", 1280, 1080),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1280x1080 scale=1 screen=1920x1080 fullscreen=false",
        "STARTUP: MAXIMIZED"},
       {"maximize", "show"}},
      {settings("windowed", 1536, 864),
       1.25,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1536x864 scale=1.25 screen=1920x1080 fullscreen=false",
        "STARTUP: MAXIMIZED"},
       {"maximize", "show"}},
      {settings("windowed", 1535, 863),
       1.25,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1535x863 scale=1.25 screen=1920x1080 fullscreen=false",
        "STARTUP: set logical 1535x863"},
       {"set_inner_size 1535x863", "center", "show"}},
      {settings("windowed", 800, 600),
       1.0,
       std::nullopt,
       {"STARTUP: mode=windowed requested=800x600 scale=1 screen=0x0 fullscreen=false", "STARTUP: MAXIMIZED"},
       {"maximize", "show"}},
      {settings("windowed", 1280, 720),
       std::nullopt,
       Size{1920, 1080},
       {"STARTUP: mode=windowed requested=1280x720 scale=1 screen=1920x1080 fullscreen=false",
        "STARTUP: set logical 1280x720"},
       {"set_inner_size 1280x720", "center", "show"}},
      {settings("Fullscreen", 1280, 720),
       2.0,
       Size{3840, 2160},
       {"STARTUP: mode=Fullscreen requested=1280x720 scale=2 screen=3840x2160 fullscreen=false",
        "STARTUP: set logical 1280x720"},
       {"set_inner_size 1280x720", "center", "show"}},
      {settings("", 0, 0),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode= requested=0x0 scale=1 screen=1920x1080 fullscreen=false", "STARTUP: set logical 0x0"},
       {"set_inner_size 0x0", "center", "show"}},
      // A saved mode is written as saved, whole.
      {settings("x\nSTARTUP: MAXIMIZED" + std::string(100, 'm'), 1280, 720),
       1.0,
       Size{1920, 1080},
       {"STARTUP: mode=x\nSTARTUP: MAXIMIZED" + std::string(100, 'm') +
            " requested=1280x720 scale=1 screen=1920x1080 fullscreen=false",
        "STARTUP: set logical 1280x720"},
       {"set_inner_size 1280x720", "center", "show"}},
  };
  for (const auto& c : cases) {
    // The first line names the mode, size, scale and screen, which is enough to tell the rows
    // apart in a failure message.
    SCOPED_TRACE(c.lines.front());
    FakeApp app;
    // Setup asks for scale and monitor right after creating the window, so the answers must be in
    // place before the run. The same object then holds the recorded actions.
    auto& main = app.prepare("main");
    main.scale = c.scale;
    main.monitor = c.monitor;
    SetupRun run = run_setup(app, c.settings);

    EXPECT_EQ(run.result, std::nullopt);
    EXPECT_EQ(run.lines, c.lines);
    // Only the changing calls are listed here; the scale and monitor queries appear in the journal
    // but not among the actions.
    EXPECT_EQ(main.actions(), c.main_actions);
    // The game window is created first and fully set up (show last) before the audio window exists.
    Strings journal = app.journal();
    Strings expected = {"create_window main", "main: scale_factor", "main: monitor_size"};
    for (const auto& action : c.main_actions) expected.push_back("main: " + action);
    expected.push_back("create_window audio");
    EXPECT_EQ(journal, expected);

    auto specs = app.created_specs();
    // Asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].label, "main");
    EXPECT_EQ(specs[0].fullscreen, c.settings.fullscreen);
    EXPECT_EQ(specs[0].visible, c.settings.fullscreen);
    EXPECT_EQ(specs[1].label, "audio");
    EXPECT_FALSE(specs[1].visible);
    ASSERT_NE(app.find("audio"), nullptr);
    // The audio window gets no calls at all after creation, not even a query or a show.
    EXPECT_TRUE(app.find("audio")->calls().empty());
  }
}

// The mode is display.json's text, which the site saved: the STARTUP line holds it byte for byte, with no
// escaping of line breaks or control characters and no cut.
TEST(SetupWindows, TheSavedModeIsWrittenVerbatim) {
  // Some literals are split before the b because it is a hex digit and would otherwise be read as
  // part of the preceding escape.
  const std::string modes[] = {
      "a\nb",  // line feed
      "a\xE2\x80\xA8"
      "b",  // U+2028 LINE SEPARATOR
      "a\xE2\x80\xA9"
      "b",                  // U+2029 PARAGRAPH SEPARATOR
      "a\x01\x1B[2Jb\x7F",  // C0 controls and DEL
      "a\rb\tc",            // carriage return, tab
      "a\xC2\x85"
      "b",                             // C1 control (NEL)
      "\xFF\xFE not UTF-8",            // bytes that are not UTF-8
      std::string(10000, 'm') + "\n",  // long
  };
  for (const std::string& mode : modes) {
    // Cut to 40 bytes so that the mode of 10001 bytes doesn't flood a failure message.
    SCOPED_TRACE(mode.substr(0, 40));
    FakeApp app;
    auto& main = app.prepare("main");
    main.scale = 1.0;
    main.monitor = Size{1920, 1080};
    SetupRun run = run_setup(app, settings(mode, 1280, 720));
    // Calling front on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(),
              "STARTUP: mode=" + mode + " requested=1280x720 scale=1 screen=1920x1080 fullscreen=false");
  }
}

TEST(SetupWindows, FailedWindowOperationsAreIgnored) {
  FakeApp app;
  auto& main = app.prepare("main");
  main.scale = 1.0;
  main.monitor = Size{1920, 1080};
  // All three steps of the windowed path fail, yet each must still be tried: if a failed resize
  // ended the sequence, the window, created hidden, would never be asked to show.
  main.failing = {"set_inner_size", "center", "show"};
  SetupRun run = run_setup(app, settings("windowed", 1280, 720));
  EXPECT_EQ(run.result, std::nullopt);
  EXPECT_EQ(run.lines.back(), "STARTUP: set logical 1280x720");
  EXPECT_EQ(main.actions(), (Strings{"set_inner_size 1280x720", "center", "show"}));
  EXPECT_NE(app.find("audio"), nullptr);
}

TEST(SetupWindows, GameWindowFailureStopsAtOnceWithoutLogging) {
  FakeApp app;
  app.create_failures["main"] = "no display";
  SetupRun run = run_setup(app, settings("windowed", 1280, 720));
  EXPECT_EQ(run.result, "no display");
  EXPECT_TRUE(run.lines.empty());
  // The journal ends at the failed creation: no scale or monitor query follows, and the audio
  // window is not attempted.
  EXPECT_EQ(app.journal(), (Strings{"create_window main"}));
}

TEST(SetupWindows, AudioWindowFailureIsReturnedAfterTheGameWindowIsSetUp) {
  FakeApp app;
  app.create_failures["audio"] = "out of resources";
  auto& main = app.prepare("main");
  main.scale = 1.0;
  main.monitor = Size{1920, 1080};
  SetupRun run = run_setup(app, settings("windowed", 1280, 720));
  EXPECT_EQ(run.result, "out of resources");
  // The two lines are the STARTUP summary and the chosen size. Both were logged before the audio
  // window failed, and nothing is logged about the failure itself.
  EXPECT_EQ(run.lines.size(), 2u);
  // The game window stays arranged and shown; the later failure doesn't undo its steps.
  EXPECT_EQ(main.actions(), (Strings{"set_inner_size 1280x720", "center", "show"}));
}

TEST(SetupWindows, AFailureWithoutTextStillReportsAnError) {
  FakeApp app;
  // The platform reports a failure but gives an empty message. Setup must put some text in its
  // place, so that a caller who prints the result has something to show.
  app.create_failures["main"] = "";
  SetupRun run = run_setup(app, settings("fullscreen", 1920, 1080));
  // Asserted first because the next line dereferences the optional.
  ASSERT_TRUE(run.result.has_value());
  EXPECT_FALSE(run.result->empty());
}

}  // namespace
}  // namespace morvane::windows
