#include "app/window_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace morvane {
namespace {

using platform::WindowEvent;

struct Case {
  std::string label;
  WindowEvent event;
  std::vector<std::string> journal;  // what the application sees afterwards
};

TEST(HandleWindowEvent, OnlyTheGameWindowsCloseAndFocusCount) {
  const std::vector<Case> cases = {
      {"main", WindowEvent::kCloseRequested, {"request_exit 0"}},
      {"main", WindowEvent::kFocusGained, {"main: focus"}},
      {"main", WindowEvent::kFocusLost, {}},
      {"main", WindowEvent::kOther, {}},
      {"audio", WindowEvent::kCloseRequested, {}},
      {"audio", WindowEvent::kFocusGained, {}},
      {"audio", WindowEvent::kFocusLost, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " event " + std::to_string(static_cast<int>(c.event)));
    test::FakeApp app;
    app.add_window("main");
    platform::Window& window = c.label == "main" ? *app.find("main") : app.add_window(c.label);
    handle_window_event(app, window, c.event);
    EXPECT_EQ(app.journal(), c.journal);
  }
}

TEST(HandleWindowEvent, FocusOfTheGameWindowWithoutALookupResultChangesNothing) {
  // The focused window is handed in, but the rule looks `main` up: a window that calls itself main but
  // is not the application's main window leads to no call on it.
  test::FakeApp app;
  test::FakeWindow stray("main");
  handle_window_event(app, stray, WindowEvent::kFocusGained);
  EXPECT_TRUE(stray.calls().empty());
  EXPECT_TRUE(app.journal().empty());
}

}  // namespace
}  // namespace morvane
