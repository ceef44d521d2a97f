// Appends lines to a log the way the application does, as a separate process:
//   log_appender <log path> <writer number> <line count>
// Line i of writer p is "p:i:" followed by 8 KiB of one letter, so a torn write is visible.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/debug_log.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#endif

namespace {

// The arguments as paths and text: UTF-16 on Windows (never the ANSI code page), bytes elsewhere.
std::vector<std::filesystem::path> arguments(int argc, char** argv) {
  std::vector<std::filesystem::path> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) out.emplace_back(wide[i]);
  ::LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#endif
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  if (args.size() != 4) return 2;
  const int writer = std::stoi(args[2].string());
  const int lines = std::stoi(args[3].string());
  for (int i = 0; i < lines; ++i) {
    morvane::append_log_line(args[1], std::to_string(writer) + ":" + std::to_string(i) + ":" +
                                          std::string(8192, static_cast<char>('a' + writer)));
  }
  return 0;
}
