// File operations the core needs whose guarantees go beyond the standard library's.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane::platform {

// Appends `data` to the file at `path` with one write on a descriptor opened for appending (created
// when missing). Concurrent appenders, in this or other processes, never interleave or overwrite.
// Returns false on any failure; nothing is reported.
bool append_to_file(const std::filesystem::path& path, std::string_view data);

// Replaces the file at `path` with `data` so that it always holds either the old or the new content:
// the data goes to a temporary file in the same folder, is flushed to disk and renamed over the target.
// The temporary file is removed on failure. Returns false on any failure.
bool replace_file(const std::filesystem::path& path, std::string_view data);

}  // namespace morvane::platform
