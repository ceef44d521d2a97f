/*
 * Carries byte streams between local processes over Unix domain sockets, with a time limit on
 * waits. listen_local_socket and connect_local_socket turn a path into a descriptor and hand it to
 * an object that owns and closes it; accept yields the same kind of socket object as a connect.
 * Reads, writes and accepts try the system call first and sleep in wait_for only when it would
 * block. One deadline, fixed at entry, covers all retries of a call.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Fills a Unix socket address; false when the path does not fit (or is empty).
bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The >= keeps one byte for the closing zero left by memset: with Linux's 108-byte sun_path, a
  // path of 107 bytes fits and one of 108 is refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Never negative, because poll takes a negative timeout as "wait forever". The cap of one day,
// 86400000 ms, keeps the cast within int.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (left > 24 * 3600 * 1000) return 24 * 3600 * 1000;
  return static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes. Returns the revents (0 on timeout),
// or -1 on failure.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    // After a signal the next round asks remaining_ms again, so interruptions do not extend the
    // deadline.
    if (errno != EINTR) return -1;
  }
}

class PosixLocalSocket final : public LocalSocket {
 public:
  explicit PosixLocalSocket(int fd) : fd_(fd) {}
  ~PosixLocalSocket() override { ::close(fd_); }
  PosixLocalSocket(const PosixLocalSocket&) = delete;
  PosixLocalSocket& operator=(const PosixLocalSocket&) = delete;

  // Loops because send may take only part: of 10 bytes with 4 accepted, the next round offers the
  // last 6. The deadline matters only once the socket is full. After a timeout or failure some
  // bytes may already have gone out, and the caller gets no count.
  IoStatus write(std::string_view data, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
      // by default.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return (errno == EPIPE || errno == ECONNRESET) ? IoStatus::kClosed : IoStatus::kError;
      }
      int ready = wait_for(fd_, POLLOUT, deadline);
      if (ready < 0) return IoStatus::kError;
      if (ready == 0) return IoStatus::kTimeout;
      if ((ready & (POLLERR | POLLNVAL)) != 0) return IoStatus::kError;
      if ((ready & POLLOUT) == 0) return IoStatus::kClosed;  // hang-up without room to write
    }
    return IoStatus::kOk;
  }

  ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    // A recv into an empty buffer could return 0, which would look like the peer's close below.
    if (buffer.empty()) return {IoStatus::kError, 0};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) return {IoStatus::kOk, static_cast<std::size_t>(n)};
      if (n == 0) return {IoStatus::kClosed, 0};
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) return {IoStatus::kClosed, 0};
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::kError, 0};
      int ready = wait_for(fd_, POLLIN, deadline);
      if (ready < 0) return {IoStatus::kError, 0};
      if (ready == 0) return {IoStatus::kTimeout, 0};
      if ((ready & POLLNVAL) != 0) return {IoStatus::kError, 0};
      // POLLIN, POLLHUP or POLLERR: the next recv tells which.
    }
  }

  // Wakes a thread waiting in poll on this socket; fd_ stays open until the destructor, so its
  // number is not reused meanwhile.
  void shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

class PosixLocalListener final : public LocalListener {
 public:
  explicit PosixLocalListener(int fd) : fd_(fd) {}
  ~PosixLocalListener() override { ::close(fd_); }
  PosixLocalListener(const PosixLocalListener&) = delete;
  PosixLocalListener& operator=(const PosixLocalListener&) = delete;

  std::unique_ptr<LocalSocket> accept(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<PosixLocalSocket>(fd);
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return nullptr;
      int ready = wait_for(fd_, POLLIN, deadline);
      if (ready <= 0 || (ready & (POLLERR | POLLNVAL)) != 0) return nullptr;
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<LocalSocket> connect_local_socket(const std::string& address) {
  sockaddr_un addr;
  if (!make_address(address, addr)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Non-blocking: a Unix stream connect either completes at once or fails (EAGAIN when the listener's
  // backlog is full), so a wedged peer cannot hold us here.
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixLocalSocket>(fd);
}

// A leftover socket file would make bind fail, so it is unlinked first, without asking whether
// anyone still listens: the caller must know that the old listener is gone. Anything else at the
// path is left alone and gives nullptr.
std::unique_ptr<LocalListener> listen_local_socket(const std::string& address) {
  sockaddr_un addr;
  if (!make_address(address, addr)) return nullptr;
  struct stat st;
  if (::lstat(address.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return nullptr;
    ::unlink(address.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixLocalListener>(fd);
}

}  // namespace morvane::platform
