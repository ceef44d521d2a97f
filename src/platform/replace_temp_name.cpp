/*
 * Builds and recognises the suffix of temporary file names; both functions must agree on its
 * format.
 */
#include <algorithm>
#include <string>

#include "platform/files.h"

namespace morvane::platform {

std::string replace_temp_suffix(std::uint32_t process_id, std::uint32_t random) {
  return ".tmp-" + std::to_string(process_id) + "-" + std::to_string(random);
}

// For file_name "a.txt", "a.txt.tmp-42-7" leaves "42-7", which splits into "42" and "7" and
// matches; "a.txt.tmp-42-" fails on the empty second part.
bool is_replace_temp_name(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return false;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(".tmp-")) return false;
  name.remove_prefix(5);
  auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto dash = name.find('-');
  return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

}  // namespace morvane::platform
