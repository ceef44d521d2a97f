// The one-shot window set-up at start: the game window "main" in the saved display mode, then the
// hidden music window "audio".
#pragma once

#include <optional>
#include <string>

#include "platform/window.h"
#include "windows/display_settings.h"
#include "windows/window_commands.h"

namespace morvane::windows {

// The game window: index.html, "Morvane", 800x600 (minimum 900x600), resizable, with the page API;
// borderless full screen and visible at once for a full-screen start, else decorated and hidden until
// the start-up display step shows it.
platform::WindowSpec main_window_spec(const DisplaySettings& settings);

// The music window: audio.html, "Morvane Audio", never visible, not in the taskbar, shell's size.
platform::WindowSpec audio_window_spec();

// Creates both windows and applies the display mode, logging the STARTUP lines. nullopt on success,
// else the shell's error for the window that could not be created.
std::optional<std::string> setup_windows(platform::App& app, DisplaySettings settings);
std::optional<std::string> setup_windows(platform::App& app, DisplaySettings settings, const LogFn& log);

}  // namespace morvane::windows
