// The window-event rule of the application: a close request of the game window ends the process with
// status 0; the game window gaining the focus gets the keyboard focus for its page. Everything else,
// and every event of another window, is ignored.
#pragma once

#include "platform/window.h"

namespace morvane {

void handle_window_event(platform::App& app, platform::Window& window, platform::WindowEvent event);

}  // namespace morvane
