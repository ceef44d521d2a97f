// The general diagnostic log, audio_debug.log in the application folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace morvane {

// Writes one line of a diagnostic log; what modules take so that tests can read their lines.
using LogFn = std::function<void(std::string_view line)>;

// Appends `message` and a line feed to audio_debug.log in the application folder. Every failure is
// silent; the caller is never told.
void write_debug_line(std::string_view message);

// The same, to a log file at `path` (write_debug_line's building block, also used by tests).
void append_log_line(const std::filesystem::path& path, std::string_view message);

}  // namespace morvane
