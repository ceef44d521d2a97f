#include "script_files.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/known_folders.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#endif

namespace morvane::test {

void write_script(const std::filesystem::path& path, const std::string& body, std::filesystem::perms mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  // Set after the inner block has closed the stream: Linux refuses to execute a file still open
  // for writing. Replacing gives exactly `mode`, whatever the umask left.
  std::filesystem::permissions(path, mode, std::filesystem::perm_options::replace);
}

std::string executable_name(std::string_view stem) {
#ifdef _WIN32
  return std::string(stem) + ".exe";
#else
  return std::string(stem);
#endif
}

std::filesystem::path stand_in_path(StandIn kind) {
  const auto self = platform::executable_path();
  if (!self) throw std::runtime_error("the test executable's path is unknown");
  const char* stem = kind == StandIn::kObedient ? "stand_in_obedient"
                     : kind == StandIn::kDeaf   ? "stand_in_deaf"
                                                : "stand_in_quitter";
  return self->parent_path() / executable_name(stem);
}

void install_stand_in(StandIn kind, const std::filesystem::path& target) {
  std::filesystem::copy_file(stand_in_path(kind), target, std::filesystem::copy_options::overwrite_existing);
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#ifdef _WIN32

bool process_gone(long pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Other failures, such as denied access, count as still running.
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  // An ended process can still be opened while someone holds a handle to it, so the zero-length
  // wait decides.
  const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return exited;
}

bool process_ended(long pid) {
  return process_gone(pid);
}

bool kill_from_outside(long pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // The 9 becomes the exit code, which the recorder tests expect as "exit status 9".
  const bool ok = ::TerminateProcess(process, 9) != 0;
  ::CloseHandle(process);
  return ok;
}

void set_environment(const char* name, const char* value) {
  ::SetEnvironmentVariableA(name, value);
}

#else

bool process_gone(long pid) {
  // Signal 0 only probes. A zombie still exists, so this stays false until the parent collects it;
  // a permission error also means it exists.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool process_ended(long pid) {
  if (process_gone(pid)) return true;
  // Ended but not collected: a zombie, state "Z" after the name in parentheses.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name may itself contain ")", so the last one is taken: "71 (a) b) Z 1" matches ") Z"
  // there.
  const auto name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0;
}

bool kill_from_outside(long pid) {
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

void set_environment(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

#endif

}  // namespace morvane::test
