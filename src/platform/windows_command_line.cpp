/*
 * Escapes each argument in one forward pass, while the program name follows a simpler rule of its
 * own and never goes through the argument quoting.
 */
#include "platform/windows_command_line.h"

namespace morvane::platform {

std::string quote_windows_argument(std::string_view arg) {
  // An empty argument must go on to the quotes, or it would vanish between two blanks.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');  // each backslash doubled, then one for the quote itself
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // they stand before the closing quote
  out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  for (char c : program) {
    if (c != '"') line.push_back(c);
  }
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    line.append(quote_windows_argument(arg));
  }
  return line;
}

}  // namespace morvane::platform
