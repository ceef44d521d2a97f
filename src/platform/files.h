// File operations the core needs whose guarantees go beyond the standard library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

// Appends `data` to the file at `path` with one write on a descriptor opened for appending (created
// when missing). Concurrent appenders, in this or other processes, never interleave or overwrite.
// Returns false on any failure; nothing is reported.
bool append_to_file(const std::filesystem::path& path, std::string_view data);

// Replaces the file at `path` with `data` so that it always holds either the old or the new content:
// the data goes to a temporary file in the same folder, is flushed to disk and renamed over the target.
// The temporary file is removed on failure. Returns false on any failure.
// The temporary file is named <file name of path>.tmp-<process id>-<random number>, both numbers in
// decimal ASCII digits (for example display.json.tmp-4242-3141592653); every platform uses this naming,
// because the core removes leftovers of it (a save cut short by a signal or a power loss).
bool replace_file(const std::filesystem::path& path, std::string_view data);

// The end that replace_file adds to the target's name for its temporary file: ".tmp-<pid>-<random>".
std::string replace_temp_suffix(std::uint32_t process_id, std::uint32_t random);

// True when `name` is a temporary file name that replace_file gives a file named `file_name`:
// "<file_name>.tmp-<digits>-<digits>", nothing more or less.
bool is_replace_temp_name(std::string_view name, std::string_view file_name);

// The whole content of the file at `path` when it is a regular file of at most `max_bytes` bytes;
// nullopt otherwise. Exactly:
// - A symbolic link at `path` is followed; what counts is the object finally opened.
// - The file is opened for reading only and without waiting: neither opening nor reading ever blocks
//   (a FIFO without a writer, a device, or a file that cannot be opened at once gives nullopt), and the
//   open handle keeps no other process from reading, writing or deleting the file.
// - The type and size are checked on the opened handle (not on the path, which may change in between):
//   anything but a regular file (folder, FIFO, socket, device) gives nullopt.
// - More than `max_bytes` bytes, judged by the size on the handle and again while reading (a file that
//   grows meanwhile), gives nullopt; at most max_bytes + 1 bytes are ever read.
// - Any failure to open or read gives nullopt. Nothing at `path` is created, changed or removed.
// An empty regular file gives an empty string.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace morvane::platform
