// Local stream connections over byte-mode named pipes (\\.\pipe\NAME), with overlapped I/O so that every
// wait has a time limit and shutdown() can wake a blocked read from another thread.
#include "platform/local_socket.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/win32/text.h"

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr DWORD kMaxChunk = 1u << 30;  // one ReadFile/WriteFile moves at most this much

// Milliseconds from now to `deadline` for a Win32 wait (0 when it has passed).
DWORD remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (left > 24 * 3600 * 1000) return 24 * 3600 * 1000;
  return static_cast<DWORD>(left);
}

// The peer has gone (or is going): the end of the stream rather than a failure.
bool is_closed_error(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA ||
         error == ERROR_HANDLE_EOF;
}

// A manual-reset event, unsignalled; nullptr on failure.
HANDLE make_event() {
  return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// A pipe name (\\.\pipe\...) as UTF-16; empty when `address` is not one. Other paths are refused so that
// a connect never opens a file or a device.
std::wstring pipe_name(const std::string& address) {
  std::wstring name = win32::widen(address);
  if (name.size() <= kPipePrefix.size() || name.compare(0, kPipePrefix.size(), kPipePrefix) != 0) return {};
  return name;
}

// The outcome of one overlapped operation.
struct Completion {
  enum Kind { kDone, kFailed, kTimedOut, kWoken } kind = kFailed;
  DWORD bytes = 0;
  DWORD error = 0;
};

// Waits for the overlapped operation `ov` on `handle` (already issued; `started` is false when the call
// failed at once with `start_error`) until `deadline` or until `wake` is signalled. A timed-out or woken
// operation is cancelled and collected before this returns, so `ov` and its buffer are free again; one
// that completed meanwhile counts as done.
Completion finish(HANDLE handle, OVERLAPPED& ov, bool started, DWORD start_error, HANDLE wake,
                  Clock::time_point deadline) {
  Completion c;
  if (!started && start_error != ERROR_IO_PENDING) {
    c.error = start_error;
    return c;
  }
  HANDLE waits[2] = {ov.hEvent, wake};
  const DWORD count = wake != nullptr ? 2 : 1;
  const DWORD w = ::WaitForMultipleObjects(count, waits, FALSE, remaining_ms(deadline));
  Completion::Kind stopped = Completion::kFailed;
  if (w == WAIT_TIMEOUT) {
    stopped = Completion::kTimedOut;
  } else if (w == WAIT_OBJECT_0 + 1) {
    stopped = Completion::kWoken;
  }
  if (w != WAIT_OBJECT_0) ::CancelIoEx(handle, &ov);
  // Waits for the operation to end (at once when it completed; promptly after the cancel otherwise).
  if (::GetOverlappedResult(handle, &ov, &c.bytes, TRUE)) {
    c.kind = Completion::kDone;
    return c;
  }
  c.error = ::GetLastError();
  c.kind =
      (c.error == ERROR_OPERATION_ABORTED && stopped != Completion::kFailed) ? stopped : Completion::kFailed;
  return c;
}

// What an operation that did not complete means to the caller.
IoStatus status_of(const Completion& c) {
  if (c.kind == Completion::kTimedOut) return IoStatus::kTimeout;
  if (c.kind == Completion::kWoken || is_closed_error(c.error)) return IoStatus::kClosed;
  return IoStatus::kError;
}

class PipeSocket final : public LocalSocket {
 public:
  // Takes ownership of `pipe` (opened for overlapped I/O).
  explicit PipeSocket(HANDLE pipe)
      : pipe_(pipe), read_event_(make_event()), write_event_(make_event()), shutdown_event_(make_event()) {}

  ~PipeSocket() override {
    shutdown();
    for (HANDLE h : {read_event_, write_event_, shutdown_event_}) {
      if (h != nullptr) ::CloseHandle(h);
    }
  }
  PipeSocket(const PipeSocket&) = delete;
  PipeSocket& operator=(const PipeSocket&) = delete;

  bool usable() const {
    return read_event_ != nullptr && write_event_ != nullptr && shutdown_event_ != nullptr;
  }

  IoStatus write(std::string_view data, std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    if (!begin()) return IoStatus::kClosed;
    IoStatus status = IoStatus::kOk;
    while (!data.empty()) {
      OVERLAPPED ov{};
      ov.hEvent = write_event_;
      const DWORD chunk = data.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(data.size());
      const BOOL started = ::WriteFile(pipe_, data.data(), chunk, nullptr, &ov);
      const Completion c =
          finish(pipe_, ov, started != FALSE, started ? 0 : ::GetLastError(), shutdown_event_, deadline);
      data.remove_prefix(c.bytes);
      if (c.kind == Completion::kDone) continue;
      status = status_of(c);
      break;
    }
    end();
    return status;
  }

  ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) override {
    if (buffer.empty()) return {IoStatus::kError, 0};
    const auto deadline = Clock::now() + timeout;
    if (!begin()) return {IoStatus::kClosed, 0};
    ReadResult result{IoStatus::kTimeout, 0};
    const DWORD size = buffer.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(buffer.size());
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = read_event_;
      const BOOL started = ::ReadFile(pipe_, buffer.data(), size, nullptr, &ov);
      const Completion c =
          finish(pipe_, ov, started != FALSE, started ? 0 : ::GetLastError(), shutdown_event_, deadline);
      if (c.kind == Completion::kDone) {
        // A zero-byte read comes from a zero-byte write, not from the end of the stream (that is
        // ERROR_BROKEN_PIPE): keep waiting for real data.
        if (c.bytes == 0 && Clock::now() < deadline) continue;
        result = c.bytes > 0 ? ReadResult{IoStatus::kOk, c.bytes} : ReadResult{IoStatus::kTimeout, 0};
      } else {
        result = {status_of(c), 0};
      }
      break;
    }
    end();
    return result;
  }

  // Wakes and fails every running and later call. The handle is closed as soon as no call uses it; a
  // close (unlike DisconnectNamedPipe) leaves what we already wrote readable by the peer, which then sees
  // the end of the stream.
  void shutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_) return;
    shut_ = true;
    if (shutdown_event_ != nullptr) ::SetEvent(shutdown_event_);
    if (active_ == 0) {
      close_handle();
    } else {
      ::CancelIoEx(pipe_, nullptr);
    }
  }

 private:
  // Registers a running call; false once shutdown() has been called.
  bool begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_) return false;
    ++active_;
    return true;
  }

  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0 && shut_) close_handle();
  }

  void close_handle() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  HANDLE pipe_;
  HANDLE read_event_;
  HANDLE write_event_;
  HANDLE shutdown_event_;
  std::mutex mutex_;
  int active_ = 0;  // read/write calls in progress
  bool shut_ = false;
};

std::unique_ptr<LocalSocket> make_socket(HANDLE pipe) {
  auto socket = std::make_unique<PipeSocket>(pipe);
  if (!socket->usable()) return nullptr;
  return socket;
}

// One new server instance of the pipe `name`, waiting for a client; INVALID_HANDLE_VALUE on failure.
// `first` asks the system to fail if the name already belongs to another server.
HANDLE create_instance(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return ::CreateNamedPipeW(name.c_str(), open_mode,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, nullptr);
}

// Keeps one instance of the pipe waiting at all times, so that the name exists and a client can connect
// between two accept() calls (as with a listening socket's backlog). A client that finds the instance
// taken before the next accept() gets "busy" and tries again later.
class PipeListener final : public LocalListener {
 public:
  PipeListener(std::wstring name, HANDLE instance)
      : name_(std::move(name)), instance_(instance), event_(make_event()) {}

  ~PipeListener() override {
    cancel_pending();
    if (instance_ != INVALID_HANDLE_VALUE) ::CloseHandle(instance_);
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  bool usable() const { return event_ != nullptr; }

  std::unique_ptr<LocalSocket> accept(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (instance_ == INVALID_HANDLE_VALUE) {
        instance_ = create_instance(name_, false);
        if (instance_ == INVALID_HANDLE_VALUE) return nullptr;
      }
      bool connected = false;
      if (!pending_) {
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_;
        ::ResetEvent(event_);
        if (::ConnectNamedPipe(instance_, &ov_)) {
          connected = true;
        } else {
          const DWORD error = ::GetLastError();
          if (error == ERROR_PIPE_CONNECTED) {
            connected = true;  // the client came before we asked
          } else if (error == ERROR_IO_PENDING) {
            pending_ = true;
          } else if (error == ERROR_NO_DATA) {
            replace_instance();  // a client came and went already: start over with a fresh instance
            continue;
          } else {
            return nullptr;
          }
        }
      }
      if (pending_) {
        // The connect stays pending across calls: a timeout here loses no client.
        const DWORD w = ::WaitForSingleObject(event_, remaining_ms(deadline));
        if (w == WAIT_TIMEOUT) return nullptr;
        if (w != WAIT_OBJECT_0) return nullptr;
        pending_ = false;
        DWORD ignored = 0;
        if (!::GetOverlappedResult(instance_, &ov_, &ignored, FALSE)) {
          const DWORD error = ::GetLastError();
          if (error != ERROR_PIPE_CONNECTED) {
            replace_instance();
            if (Clock::now() >= deadline) return nullptr;
            continue;
          }
        }
        connected = true;
      }
      if (connected) {
        HANDLE pipe = instance_;
        instance_ = create_instance(name_, false);  // the next client's instance, right away
        return make_socket(pipe);
      }
    }
  }

 private:
  void cancel_pending() {
    if (!pending_) return;
    ::CancelIoEx(instance_, &ov_);
    DWORD ignored = 0;
    ::GetOverlappedResult(instance_, &ov_, &ignored, TRUE);
    pending_ = false;
  }

  void replace_instance() {
    cancel_pending();
    if (instance_ != INVALID_HANDLE_VALUE) ::CloseHandle(instance_);
    instance_ = create_instance(name_, false);
  }

  std::wstring name_;
  HANDLE instance_;
  HANDLE event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<LocalSocket> connect_local_socket(const std::string& address) {
  const std::wstring name = pipe_name(address);
  if (name.empty()) return nullptr;
  // No WaitNamedPipe: a missing pipe (ERROR_FILE_NOT_FOUND) or one whose instances are all taken
  // (ERROR_PIPE_BUSY) fails at once, and the caller tries again later. The server may only identify us,
  // never act as us.
  HANDLE pipe =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(pipe) != FILE_TYPE_PIPE) {
    ::CloseHandle(pipe);
    return nullptr;
  }
  return make_socket(pipe);
}

std::unique_ptr<LocalListener> listen_local_socket(const std::string& address) {
  std::wstring name = pipe_name(address);
  if (name.empty()) return nullptr;
  HANDLE instance = create_instance(name, true);
  if (instance == INVALID_HANDLE_VALUE) return nullptr;
  auto listener = std::make_unique<PipeListener>(std::move(name), instance);
  if (!listener->usable()) return nullptr;
  return listener;
}

}  // namespace morvane::platform
