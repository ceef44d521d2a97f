/*
 * Joins the message and its line feed into one string first, so that a line is handed to the file
 * in a single append call.
 */
#include "base/debug_log.h"

#include <string>

#include "base/folders.h"
#include "platform/files.h"

namespace morvane {

void append_log_line(const std::filesystem::path& path, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  (void)platform::append_to_file(path, line);
}

void write_debug_line(std::string_view message) {
  append_log_line(files_folder() / "audio_debug.log", message);
}

}  // namespace morvane
