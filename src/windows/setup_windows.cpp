/*
 * Builds the specs of the two windows and runs the start-up sequence. The main window comes first,
 * because its own scale and monitor readings decide how a windowed start is sized; then it is
 * shown, and the audio window is created last. Failing to create either window ends the sequence
 * with an error text, while failures in sizing, centring or showing are ignored.
 */
#include "windows/setup_windows.h"
#include "base/app_config.h"

#include <string>
#include <utility>

#include "base/debug_log.h"
#include "util/number_format.h"

namespace morvane::windows {
namespace {

// Falls back to a text naming the label, so a failed creation never returns an empty error.
std::string creation_error(const platform::CreateWindowResult& result, const std::string& label) {
  if (!result.error.empty()) return result.error;
  return "cannot create the window " + label;
}

}  // namespace

platform::WindowSpec main_window_spec(const DisplaySettings& settings) {
  platform::WindowSpec spec;
  spec.label = kMainWindowLabel;
  spec.page = "index.html";
  spec.title = "Morvane";
  spec.inner_size = platform::Size{800, 600};
  spec.minimum_size = platform::Size{900, 600};
  spec.resizable = true;
  spec.fullscreen = settings.fullscreen;
  spec.decorations = !settings.fullscreen;
  // A windowed start stays hidden here, so the sizing in setup_windows happens before the window
  // is first shown.
  spec.visible = settings.fullscreen;
  spec.skip_taskbar = false;
  spec.page_api = true;
  return spec;
}

platform::WindowSpec audio_window_spec() {
  platform::WindowSpec spec;
  spec.label = kAudioWindowLabel;
  spec.page = "audio.html";
  spec.title = "Morvane Audio";
  spec.visible = false;
  spec.skip_taskbar = true;
  spec.page_api = false;
  return spec;
}

std::optional<std::string> setup_windows(platform::App& app, DisplaySettings settings) {
  return setup_windows(app, std::move(settings), [](std::string_view line) { write_debug_line(line); });
}

std::optional<std::string> setup_windows(platform::App& app, DisplaySettings settings, const LogFn& log) {
  platform::WindowSpec main_spec = main_window_spec(settings);
  platform::CreateWindowResult created = app.create_window(main_spec);
  // Returning here means no STARTUP line is logged and the audio window is not attempted.
  if (created.window == nullptr) return creation_error(created, main_spec.label);
  platform::Window& window = *created.window;

  double scale = read_scale(window);
  platform::Size screen = read_monitor(window);
  // The mode is display.json's text as a page saved it, written unchanged.
  log("STARTUP: mode=" + settings.mode + " requested=" + std::to_string(settings.width) + "x" +
      std::to_string(settings.height) + " scale=" + format_script_number(scale) +
      " screen=" + std::to_string(screen.width) + "x" + std::to_string(screen.height) +
      " fullscreen=" + (settings.fullscreen ? "true" : "false"));

  if (!settings.fullscreen) {
    platform::Size requested{settings.width, settings.height};
    // The saved size is logical but the monitor is read in physical pixels. A 2560x1440 monitor at
    // scale 1.25 gives 2048x1152, so 1920x1080 fits; at 1.5 it gives 1706x960 and the window is
    // maximised.
    platform::Size logical{logical_extent(screen.width, scale), logical_extent(screen.height, scale)};
    if (fits_strictly(requested, logical)) {
      (void)window.set_inner_size(requested);
      (void)window.center();
      log("STARTUP: set logical " + std::to_string(requested.width) + "x" + std::to_string(requested.height));
    } else {
      (void)window.maximize();
      log("STARTUP: MAXIMIZED");
    }
    (void)window.show();
  }

  platform::WindowSpec audio_spec = audio_window_spec();
  platform::CreateWindowResult audio = app.create_window(audio_spec);
  // The main window already exists, and may be visible, when this error is returned.
  if (audio.window == nullptr) return creation_error(audio, audio_spec.label);
  return std::nullopt;
}

}  // namespace morvane::windows
