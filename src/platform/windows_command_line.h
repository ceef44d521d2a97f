// The command line of a Windows process, built so that the child's CommandLineToArgvW (and the C
// runtime's argument parser) reads back exactly the arguments given: one entry per argument, no shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// One argument as the parser reads it back: unchanged when it is non-empty and holds no blank, tab,
// line feed, vertical tab or double quote; otherwise wrapped in double quotes, with each double quote
// escaped by a backslash and the backslashes before a double quote (or before the closing quote)
// doubled. Other backslashes stay as they are.
std::string quote_windows_argument(std::string_view arg);

// The whole command line: the program in double quotes (the parser reads the first entry up to the
// next double quote, without escapes; Windows paths cannot hold one, so any is dropped), then each
// argument quoted as above, separated by single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace morvane::platform
