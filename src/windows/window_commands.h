// The window commands' bodies: exit, full screen, windowed size and window state, on the calling window.
// Every window operation's failure is dropped; reads that fail give fixed defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/window.h"

#include "base/debug_log.h"

namespace morvane::windows {

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The pause between leaving full screen and sizing, so the shell has settled the window first.
inline constexpr std::chrono::milliseconds kResizePause{150};

// A monitor extent in logical pixels: physical / scale in double, truncated toward zero, limited to
// 0..4294967295; NaN gives 0.
std::uint32_t logical_extent(std::uint32_t physical, double scale);

// The scale factor, or 1.0 when it cannot be read (or is not a positive finite number).
double read_scale(platform::Window& window);
// The current monitor's physical size, or 0 x 0 when there is none or it cannot be read.
platform::Size read_monitor(platform::Window& window);

// Whether a requested logical size fits strictly inside the monitor's logical size.
bool fits_strictly(platform::Size requested, platform::Size logical_screen);

// exit_app: queues the exit with status 0.
void exit_app(platform::App& app);

// set_fullscreen: when enabled, decorations off and the maximised state left first; then full screen.
void set_fullscreen(platform::Window& window, bool enabled);

// set_window_size: leaves full screen, shows decorations, pauses, then sizes and centres the window
// when the request fits strictly inside the monitor, or maximises it. Writes the two log lines.
void set_window_size(platform::Window& window, platform::Size requested, const LogFn& log,
                     const SleepFn& sleep);

// get_window_state: {fullscreen, width, height, screenWidth, screenHeight}, sizes in physical pixels.
nlohmann::json get_window_state(platform::Window& window);

}  // namespace morvane::windows
