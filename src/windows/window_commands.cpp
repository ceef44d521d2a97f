/*
 * Carries out the window commands and holds the helpers that decide whether a requested size fits
 * the monitor. In set_window_size, read_scale and read_monitor supply the readings, logical_extent
 * converts each side and fits_strictly picks sizing or maximising; start-up uses the same helpers.
 * A monitor that cannot be read counts as 0 x 0, which no request fits, so the result is a
 * maximised window. Nothing is remembered between calls.
 */
#include "windows/window_commands.h"

#include <cmath>
#include <limits>
#include <string>

#include "util/number_format.h"

namespace morvane::windows {

std::uint32_t logical_extent(std::uint32_t physical, double scale) {
  double value = static_cast<double>(physical) / scale;
  // Converting an out-of-range double to an integer is undefined, so both ends are handled before
  // the cast. 0 / 0 is NaN and ends here; 100 / 0 is infinity and is caught by the upper limit.
  if (std::isnan(value) || value <= 0) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (value >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::trunc(value));
}

double read_scale(platform::Window& window) {
  std::optional<double> scale = window.scale_factor();
  if (!scale || !std::isfinite(*scale) || *scale <= 0) return 1.0;
  return *scale;
}

platform::Size read_monitor(platform::Window& window) {
  return window.monitor_size().value_or(platform::Size{});
}

// A request equal to the screen does not fit: 1920x1080 on a 1920x1080 logical screen is
// maximised.
bool fits_strictly(platform::Size requested, platform::Size logical_screen) {
  return requested.width < logical_screen.width && requested.height < logical_screen.height;
}

void exit_app(platform::App& app) {
  app.request_exit(0);
}

// Turning full screen off does not bring the decorations back; set_window_size does that itself.
void set_fullscreen(platform::Window& window, bool enabled) {
  if (enabled) {
    (void)window.set_decorations(false);
    (void)window.unmaximize();
  }
  (void)window.set_fullscreen(enabled);
}

void set_window_size(platform::Window& window, platform::Size requested, const LogFn& log,
                     const SleepFn& sleep) {
  // Scale and monitor are read before full screen is left, so the decision rests on the monitor
  // the window was on when called.
  double scale = read_scale(window);
  platform::Size screen = read_monitor(window);
  platform::Size logical{logical_extent(screen.width, scale), logical_extent(screen.height, scale)};
  log("set_window_size: requested=" + std::to_string(requested.width) + "x" +
      std::to_string(requested.height) + " scale=" + format_script_number(scale) +
      " screen=" + std::to_string(screen.width) + "x" + std::to_string(screen.height) +
      " logical=" + std::to_string(logical.width) + "x" + std::to_string(logical.height));
  (void)window.set_fullscreen(false);
  (void)window.set_decorations(true);
  sleep(kResizePause);
  if (fits_strictly(requested, logical)) {
    (void)window.unmaximize();
    (void)window.set_inner_size(requested);
    (void)window.center();
    log("set_window_size: set logical " + std::to_string(requested.width) + "x" +
        std::to_string(requested.height));
  } else {
    (void)window.maximize();
    log("set_window_size: MAXIMIZED");
  }
}

nlohmann::json get_window_state(platform::Window& window) {
  // One state() call supplies all the values; each one that is absent becomes false or 0 x 0 on
  // its own.
  platform::WindowState state = window.state();
  bool fullscreen = state.fullscreen.value_or(false);
  platform::Size inner = state.inner_size.value_or(platform::Size{});
  platform::Size screen = state.monitor_size.value_or(platform::Size{});
  return nlohmann::json{{"fullscreen", fullscreen},
                        {"width", inner.width},
                        {"height", inner.height},
                        {"screenWidth", screen.width},
                        {"screenHeight", screen.height}};
}

}  // namespace morvane::windows
