// The command line. The game needs no option; two print something and start nothing. Any other
// argument is named on the error stream and the game starts as without it: a shortcut that carries a
// stale argument must still start the game.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct CommandLine {
  enum class Action { kRun, kVersion, kHelp };
  Action action = Action::kRun;
  std::vector<std::string> unknown;  // arguments that mean nothing, in order (kRun only)
};

// `args` without the program name. --help (or -h) wins over --version, which wins over running.
CommandLine read_command_line(const std::vector<std::string_view>& args);

// "Morvane 1.0.0".
std::string version_text();

// The usage: what the program is, its options, its switches and where its files live.
std::string usage_text();

// The error-stream line for an argument that means nothing.
std::string unknown_argument_line(std::string_view argument);

}  // namespace morvane
