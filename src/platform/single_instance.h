// One copy per user session: where the copies of one user's session meet (the lock that the first copy
// holds and the local endpoint it listens on), and the lock itself. The system releases the lock when its
// holder ends, also when it dies, so a dead copy never keeps the lock; what it leaves behind is at most a
// socket file (POSIX), which the next holder replaces.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

struct InstanceNames {
  std::string lock;     // POSIX: a lock file's path; Windows: a named mutex (Local\...)
  std::string address;  // the local endpoint (connect_local_socket / listen_local_socket)
  // POSIX: the folder of both. `private_folder`: it is our own fallback folder, which must be created
  // (0700) and found private (a folder owned by us, no link, no access for others) before use.
  std::string folder;
  bool private_folder = false;
};

// POSIX names: `runtime_dir` ($XDG_RUNTIME_DIR; per user, private by definition) when set and not empty,
// else the private fallback folder /tmp/<app>-<uid>. In it: <app>-instance.lock and <app>-instance.sock.
InstanceNames posix_instance_names(std::string_view app, const std::optional<std::string>& runtime_dir,
                                   unsigned long uid);

// Windows names, for a user (its SID text) in a session (its id): the mutex Local\<app>-<sid>-instance
// (Local\ is the session's own namespace) and the pipe \\.\pipe\<app>-<sid>-<session>-instance (pipe
// names are machine-wide, so it carries both).
InstanceNames windows_instance_names(std::string_view app, std::string_view user_sid, unsigned long session);

// The names for this process; nullopt when a fact they need cannot be had (no user id, no SID).
std::optional<InstanceNames> instance_names(std::string_view app);

// Held while it lives; released by the system when the process ends in any way.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

enum class LockOutcome {
  kAcquired,  // this process holds the lock now
  kHeld,      // another live process holds it
  kError,     // the lock cannot be had at all (no private folder, a system failure): run unguarded
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::kError;
  std::unique_ptr<InstanceLock> lock;  // when kAcquired
  std::string error;                   // when kError: the reason
};

// Tries once, without waiting. POSIX: makes the private fallback folder when needed, then an exclusive
// flock on the lock file (close-on-exec, so no child keeps it). Windows: creates the named mutex; it
// existed already when another copy holds it (handles are not inherited).
LockAttempt try_instance_lock(const InstanceNames& names);

// Whether an endpoint is left at the address (POSIX: a socket file; Windows: never, a pipe ends with
// its server).
bool instance_endpoint_left(const InstanceNames& names);

// The first copy, ending normally while it still holds the lock: removes its endpoint (POSIX: the socket
// file, which nobody else can have replaced meanwhile; Windows: nothing, the pipe ends with us). A copy
// that dies leaves it, and the next first copy takes it over.
void remove_instance_endpoint(const InstanceNames& names);

// The copy about to ask the first copy for its window lets other processes take the foreground (Windows:
// AllowSetForegroundWindow(ASFW_ANY); the copy the user just started may give that right). POSIX: nothing.
void allow_other_process_foreground();

}  // namespace morvane::platform
