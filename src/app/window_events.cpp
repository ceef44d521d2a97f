/*
 * Routes an event in two steps: the label check drops events of other windows, then the switch
 * picks the call, naming the ignored kinds instead of using a default.
 */
#include "app/window_events.h"

#include "base/app_config.h"

namespace morvane {

void handle_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event) {
  if (window.label() != kMainWindowLabel) return;
  switch (event) {
    case platform::WindowEvent::kCloseRequested:
      app.request_exit(0);
      break;
    case platform::WindowEvent::kFocusGained:
      if (platform::Window* main = app.window(kMainWindowLabel)) main->focus();
      break;
    case platform::WindowEvent::kFocusLost:
    case platform::WindowEvent::kOther:
      break;
  }
}

}  // namespace morvane
