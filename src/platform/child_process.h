// Child processes reached only through their standard-input pipe: started without a shell (each
// argument passed as is), standard input a pipe the parent keeps, standard output and error on the null
// device, the parent's current folder and environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// How a child ended: its exit code (Windows: the 32-bit code, e.g. an NTSTATUS of a crash), or on POSIX
// the signal that ended it.
struct ExitStatus {
  bool by_signal = false;
  std::uint32_t code = 0;  // the exit code, or the signal's number
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Writes all of `data` to the child's standard input. False when it could not: the pipe is closed,
  // the child closed its end or has exited, or the pipe is full (POSIX: at once; Windows: when the
  // child has not made room within a moment). Never raises a broken-pipe signal.
  virtual bool write_stdin(std::string_view data) = 0;

  // Closes the parent's end of the standard-input pipe; the child reads end of input. Idempotent.
  virtual void close_stdin() = 0;

  // Waits at most `limit` for the child to exit. True once it has exited (its exit is collected).
  virtual bool wait_for(std::chrono::milliseconds limit) = 0;

  // How the child ended, once wait_for() has seen it exit; empty before, and when its exit was
  // collected elsewhere (POSIX, SIGCHLD ignored).
  virtual std::optional<ExitStatus> exit_status() const = 0;

  // Asks the child to stop (SIGTERM on POSIX; on Windows, which has no request a windowless process
  // could answer, TerminateProcess, as kill). False when the child has already been collected
  // (Windows: has exited) or the request failed.
  virtual bool terminate() = 0;

  // Stops the child forcibly (SIGKILL on POSIX, TerminateProcess on Windows). False as for terminate().
  virtual bool kill() = 0;

  // The operating system's process id.
  virtual long id() const = 0;
};

// The outcome of a start: the process, or the system's error text "MESSAGE (os error N)".
struct ChildStart {
  std::unique_ptr<ChildProcess> process;
  std::string error;
};

// Starts `program` (a path; no search in PATH) with `args` after it.
//
// Releasing the returned process closes the pipe; a child that has not been collected by then is
// killed and collected, so that no process outlives its owner unnoticed. On Windows the child also
// belongs to a job that ends it when the owner ends without releasing it.
ChildStart start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace morvane::platform
