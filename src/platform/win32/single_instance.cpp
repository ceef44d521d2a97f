/*
 * Tells whether another copy of the program already runs for the same user and session, using a
 * named kernel mutex. instance_names builds the names from the app, the user's SID and the session
 * id, and try_instance_lock then tries to create the mutex under the lock name. On success the
 * caller owns the returned lock object, and the name stays taken while that object lives.
 */
#include "platform/single_instance.h"

#include <windows.h>
// after windows.h
#include <sddl.h>

#include <vector>

#include "platform/win32/text.h"

namespace morvane::platform {
namespace {

class MutexInstanceLock final : public InstanceLock {
 public:
  explicit MutexInstanceLock(HANDLE mutex) : mutex_(mutex) {}
  // Closing the last handle destroys the mutex and frees its name. The mutex is created unowned,
  // so no ReleaseMutex is needed.
  ~MutexInstanceLock() override { ::CloseHandle(mutex_); }
  MutexInstanceLock(const MutexInstanceLock&) = delete;
  MutexInstanceLock& operator=(const MutexInstanceLock&) = delete;

 private:
  HANDLE mutex_;
};

// The SID of the user this process runs as, as text ("S-1-5-21-..."); empty on failure.
std::string user_sid_text() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first call only reports the size needed. The SID pointer read below points into this
  // buffer, so the buffer must outlive the conversion.
  std::vector<unsigned char> buffer(size == 0 ? 1 : size);
  std::string text;
  if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(user->User.Sid, &sid)) {
      text = win32::narrow(sid);
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

}  // namespace

std::optional<InstanceNames> instance_names(std::string_view app) {
  const std::string sid = user_sid_text();
  if (sid.empty()) return std::nullopt;
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return std::nullopt;
  return windows_instance_names(app, sid, session);
}

LockAttempt try_instance_lock(const InstanceNames& names) {
  LockAttempt attempt;
  // Not inheritable (no security attributes): no child keeps it after we end.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::widen(names.lock).c_str());
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) {
    // ERROR_ACCESS_DENIED: the name exists and is another's; a copy of ours made it.
    if (error == ERROR_ACCESS_DENIED) {
      attempt.outcome = LockOutcome::kHeld;
      return attempt;
    }
    attempt.error = names.lock + ": " + win32::win32_error_text(error);
    return attempt;
  }
  // CreateMutexW also succeeds when the mutex exists, and only the error code tells the cases
  // apart. Keeping this extra handle would hold the name after the first copy ends.
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    attempt.outcome = LockOutcome::kHeld;
    return attempt;
  }
  attempt.outcome = LockOutcome::kAcquired;
  attempt.lock = std::make_unique<MutexInstanceLock>(mutex);
  return attempt;
}

bool instance_endpoint_left(const InstanceNames&) {
  return false;
}

void remove_instance_endpoint(const InstanceNames&) {}

void allow_other_process_foreground() {
  ::AllowSetForegroundWindow(ASFW_ANY);
}

}  // namespace morvane::platform
