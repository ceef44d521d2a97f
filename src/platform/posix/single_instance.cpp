/*
 * Lets one process at a time hold an exclusive flock on a lock file, and looks after the socket
 * file that goes with it. instance_names picks the paths, try_instance_lock checks the fallback
 * folder if it is used and then locks, and the returned lock object keeps the descriptor open. The
 * endpoint functions touch only the socket file; the lock file stays on disk.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvane::platform {
namespace {

// The flock belongs to the open file, so closing the descriptor in the destructor is what releases
// it.
class FlockInstanceLock final : public InstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  ~FlockInstanceLock() override { ::close(fd_); }
  FlockInstanceLock(const FlockInstanceLock&) = delete;
  FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

 private:
  int fd_;
};

// Reads errno, so it must run before another call can change it.
std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Our fallback folder: made 0700 when missing, and used only when it is a real folder (no link) of ours
// that nobody else may enter, so that no other user can plant or steal the endpoint.
std::optional<std::string> make_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_text("cannot create the folder");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno_text("cannot look at the folder");
  if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
  if (st.st_uid != ::geteuid()) return std::string("the folder belongs to another user");
  // Any group or other bit refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return std::string("the folder is open to other users");
  return std::nullopt;
}

}  // namespace

std::optional<InstanceNames> instance_names(std::string_view app) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> runtime_dir;
  if (runtime && *runtime) runtime_dir = std::string(runtime);
  return posix_instance_names(app, runtime_dir, static_cast<unsigned long>(::geteuid()));
}

LockAttempt try_instance_lock(const InstanceNames& names) {
  // Starts as kError, so the early returns below need to fill in only the error text.
  LockAttempt attempt;
  if (names.private_folder) {
    if (auto problem = make_private_folder(names.folder)) {
      attempt.error = names.folder + ": " + *problem;
      return attempt;
    }
  }
  int fd = ::open(names.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.error = names.lock + ": " + errno_text("cannot open the lock file");
    return attempt;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved because close may change errno, and restored below for errno_text.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      attempt.outcome = LockOutcome::kHeld;
      return attempt;
    }
    errno = error;
    attempt.error = names.lock + ": " + errno_text("cannot lock");
    return attempt;
  }
  attempt.outcome = LockOutcome::kAcquired;
  attempt.lock = std::make_unique<FlockInstanceLock>(fd);
  return attempt;
}

// lstat does not follow links, so a link to a socket does not count, and remove_instance_endpoint
// leaves it in place.
bool instance_endpoint_left(const InstanceNames& names) {
  struct stat st {};
  return ::lstat(names.address.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void remove_instance_endpoint(const InstanceNames& names) {
  if (instance_endpoint_left(names)) ::unlink(names.address.c_str());
}

void allow_other_process_foreground() {}

}  // namespace morvane::platform
