// Crash evidence: where a crash of this process leaves its file, and what the next start does with it.
// The files lie in "crashes" in the folder of the logs (files_folder: the application folder, or for the
// copy that Linux's package installs the per-user files folder), named "Morvane_" + the recorder's time
// stamp of the run's start + ".dmp" (Windows: a minidump) or ".txt" (Linux: a short report). The run's
// start names it, since the handler prepares everything before a crash; a run leaves at most one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

inline constexpr std::size_t kCrashFilesKept = 10;

// <files folder>/crashes
std::filesystem::path crash_folder(const std::filesystem::path& files);

// "Morvane_" + video_time_stamp + ".dmp" on Windows, ".txt" elsewhere, for a clock reading.
std::string crash_file_name(std::chrono::system_clock::time_point now);

// Whether `name` is a crash file of ours (either platform's).
bool is_crash_file_name(const std::string& name);

// At start: the crash files in `folder` that no start has reported yet (oldest first). A start knows what
// was reported from the marker file "reported" in the folder (one name a line), which it rewrites with
// the files kept. Only the newest `keep` crash files stay (newest by modification time, then by name);
// the older ones are removed. Failures are ignored (a folder that cannot be read reports nothing).
std::vector<std::string> take_new_crash_files(const std::filesystem::path& folder,
                                              std::size_t keep = kCrashFilesKept);

}  // namespace morvane
