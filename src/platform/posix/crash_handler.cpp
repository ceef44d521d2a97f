#include "platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace morvane::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char report_path[4096];
// A stack of its own for the handler of the main thread, so that a stack overflow can still be reported.
alignas(16) char alternate_stack[64 * 1024];

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Async-signal-safe writing: whole texts and numbers, no formatting library.
void put(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void put_number(int fd, std::uint64_t value, unsigned base) {
  char digits[32];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    digits[--i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0 && i > 0);
  if (base == 16) put(fd, "0x");
  put(fd, digits + i);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int fd = ::open(report_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    put(fd, "Morvane crashed: ");
    put(fd, signal_name(signal));
    put(fd, " (signal ");
    put_number(fd, static_cast<std::uint64_t>(signal), 10);
    put(fd, ")\naddress: ");
    put_number(fd, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    put(fd, "\ncode: ");
    put_number(fd, static_cast<std::uint64_t>(info ? static_cast<unsigned>(info->si_code) : 0u), 10);
    put(fd, "\nprocess: ");
    put_number(fd, static_cast<std::uint64_t>(::getpid()), 10);
    put(fd, "\nthread: ");
    put_number(fd, static_cast<std::uint64_t>(::syscall(SYS_gettid)), 10);
    put(fd, "\nbacktrace of the faulting thread:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // The default action, as if no handler had been installed: the signal is blocked while this runs, so
  // raising it again leaves it pending until the handler returns, and then it ends the process (a fault
  // repeats by itself anyway).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  errno = saved_errno;
  ::raise(signal);
}

}  // namespace

bool install_crash_handler(const std::filesystem::path& report) {
  const std::string path = report.string();
  if (path.empty() || path.size() >= sizeof report_path) return false;
  std::memcpy(report_path, path.c_str(), path.size() + 1);
  // backtrace() loads its unwinder on first use, which allocates: done now, not in the handler.
  void* warm[4];
  ::backtrace(warm, 4);

  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int signal : kSignals) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace morvane::platform
