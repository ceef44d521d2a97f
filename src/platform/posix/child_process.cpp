#include "platform/child_process.h"
#include "platform/process_info.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace morvane::platform {
namespace {

// Moves `fd` to a number above the standard streams: when the parent runs with a standard stream
// closed, pipe2 may hand out 0, 1 or 2, and a dup2 onto the same number would keep close-on-exec.
int above_standard_streams(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;

  ~PosixChildProcess() override {
    close_stdin();
    if (!wait_for(std::chrono::milliseconds(0))) {
      ::kill(pid_, SIGKILL);
      wait_for(std::chrono::seconds(5));
    }
  }

  bool write_stdin(std::string_view data) override {
    if (stdin_fd_ < 0) return false;
    // A write to a pipe whose reader is gone raises SIGPIPE on the writing thread. Block it for the
    // write and take back a signal this write caused, so an ended child never ends us.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

    bool ok = true;
    bool broken_pipe = false;
    while (!data.empty()) {
      ssize_t n = ::write(stdin_fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        broken_pipe = errno == EPIPE;
        ok = false;
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (broken_pipe && !was_pending) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
  }

  void close_stdin() override {
    if (stdin_fd_ >= 0) {
      ::close(stdin_fd_);
      stdin_fd_ = -1;
    }
  }

  bool wait_for(std::chrono::milliseconds limit) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!collected_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        collected_ = true;
        if (WIFEXITED(status)) {
          status_ = ExitStatus{false, static_cast<std::uint32_t>(WEXITSTATUS(status))};
        } else if (WIFSIGNALED(status)) {
          status_ = ExitStatus{true, static_cast<std::uint32_t>(WTERMSIG(status))};
        }
        break;
      }
      if (r < 0) {
        if (errno == EINTR) continue;
        // ECHILD: the exit was collected elsewhere (for example with SIGCHLD ignored); the child is gone.
        collected_ = true;
        break;
      }
      const auto now = Clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(pause, std::chrono::duration_cast<Clock::duration>(deadline - now)));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
  }

  std::optional<ExitStatus> exit_status() const override { return status_; }
  bool terminate() override { return send(SIGTERM); }
  bool kill() override { return send(SIGKILL); }
  long id() const override { return static_cast<long>(pid_); }

 private:
  // A collected child's id may belong to another process by now, so it is never signalled.
  bool send(int signal_number) { return !collected_ && ::kill(pid_, signal_number) == 0; }

  pid_t pid_;
  int stdin_fd_;
  bool collected_ = false;
  std::optional<ExitStatus> status_;
};

ChildStart failure(int code) {
  return ChildStart{nullptr, os_error_text(code)};
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool have_actions = false;
  bool have_attributes = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

ChildStart start_child_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure(errno);
  int read_end = above_standard_streams(fds[0]);
  int write_end = above_standard_streams(fds[1]);
  if (read_end < 0 || write_end < 0) {
    int code = errno;
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
    return failure(code);
  }
  auto close_both = [&] {
    ::close(read_end);
    ::close(write_end);
  };

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) {
    close_both();
    return failure(rc);
  }
  setup.have_actions = true;
  rc = posix_spawnattr_init(&setup.attributes);
  if (rc != 0) {
    close_both();
    return failure(rc);
  }
  setup.have_attributes = true;

  // Standard input from the pipe, output and error to the null device, nothing else inherited
  // (every descriptor of ours is close-on-exec; closefrom also covers libraries that forgot it).
  if ((rc = posix_spawn_file_actions_adddup2(&setup.actions, read_end, 0)) != 0 ||
      (rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0)) != 0 ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, 1, 2)) != 0 ||
      (rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) != 0) {
    close_both();
    return failure(rc);
  }

  // The child starts with no blocked signals and default dispositions, whatever the calling thread
  // has blocked or the application ignores (an ignored SIGPIPE or SIGTERM would carry over).
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if ((rc = posix_spawnattr_setsigmask(&setup.attributes, &empty)) != 0 ||
      (rc = posix_spawnattr_setsigdefault(&setup.attributes, &all)) != 0 ||
      (rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) !=
          0) {
    close_both();
    return failure(rc);
  }

  std::string program_text = program.native();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  std::vector<std::string> arg_copies(args);
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // glibc's posix_spawn reports a failed exec (missing file, no permission, bad format) as its result.
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(read_end);
  if (rc != 0) {
    ::close(write_end);
    return failure(rc);
  }
  // The parent's end never blocks: a full pipe is a failed write, not a hang.
  int flags = ::fcntl(write_end, F_GETFL);
  if (flags >= 0) ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
  return ChildStart{std::make_unique<PosixChildProcess>(pid, write_end), {}};
}

}  // namespace morvane::platform
