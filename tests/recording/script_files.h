// Programs that stand in for the ones the code starts: shell scripts written into a test folder
// (POSIX), and the stand-in encoders built beside the test executable (every platform); with the
// process helpers the tests need around them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/platform_facts.h"

namespace morvane::test {

// Writes `body` after a "#!/bin/sh" line to `path` with the permission bits `mode`.
void write_script(const std::filesystem::path& path, const std::string& body,
                  std::filesystem::perms mode = std::filesystem::perms::owner_all);

// The stand-in encoders built with the tests (see stand_in_encoder.cpp).
enum class StandIn { kObedient, kDeaf, kQuitter };

// Where the stand-in `kind` was built: beside the running test executable.
std::filesystem::path stand_in_path(StandIn kind);

// Copies the stand-in `kind` to `target` (an executable file of that name).
void install_stand_in(StandIn kind, const std::filesystem::path& target);

// The executable file name of `stem` on this platform ("ffmpeg" -> "ffmpeg.exe" on Windows).
std::string executable_name(std::string_view stem);

// A path from UTF-8 text (a std::string alone would be read in the ANSI code page on Windows).
std::filesystem::path utf8_path(std::string_view text);

// Polls `done` until it holds or `limit` passes (a generous bound against hangs, not a timing check).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The process `pid` no longer runs (POSIX: not even as an uncollected child).
bool process_gone(long pid);

// True once the process `pid` has ended, whether or not its owner has collected it yet.
bool process_ended(long pid);

// Ends the process `pid` forcibly from outside its owner (SIGKILL; TerminateProcess).
bool kill_from_outside(long pid);

// Sets (or with nullptr removes) an environment variable of this process, which children inherit.
void set_environment(const char* name, const char* value);

}  // namespace morvane::test
