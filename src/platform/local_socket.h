// Local (same-machine) stream connections: Unix domain sockets here, named pipes on Windows. Used to
// reach the Discord desktop client, and by tests to play its part. Also the process facts a local peer
// needs from us (our process id) and environment lookup for finding the socket folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::platform {

enum class IoStatus {
  kOk,       // done (a read got at least one byte)
  kTimeout,  // nothing (more) could be done within the time limit
  kClosed,   // the peer ended the connection (end of stream), or shutdown() was called
  kError,    // any other failure
};

struct ReadResult {
  IoStatus status = IoStatus::kError;
  std::size_t size = 0;  // bytes read when kOk
};

// One connected stream. read() and write() may run in different threads at once; shutdown() may be
// called from any thread and wakes both. Never raises a signal (a write to a closed peer is kError).
class LocalSocket {
 public:
  virtual ~LocalSocket() = default;
  // Writes all of `data`, in one system write whenever the peer has room for it, within `timeout`.
  // Anything but kOk may leave part of the data written: the stream is then out of step and should be
  // dropped.
  virtual IoStatus write(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Reads what is available, up to buffer.size() bytes, waiting at most `timeout` for the first byte.
  virtual ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) = 0;
  // Ends the connection in both directions. Safe to call repeatedly and concurrently with read/write.
  virtual void shutdown() = 0;
};

// Connects to the local endpoint at `address`: a socket file path on POSIX, a pipe name
// (\\.\pipe\...) on Windows. Never blocks for long: a missing endpoint, a stale socket that nobody
// listens on, a full backlog or a busy pipe all fail at once. nullptr on failure.
std::unique_ptr<LocalSocket> connect_local_socket(const std::string& address);

// The listening side. Destroying the listener stops listening; on POSIX it leaves the socket file in
// place, as a crashed server would (a pipe name simply disappears).
class LocalListener {
 public:
  virtual ~LocalListener() = default;
  // Waits at most `timeout` for the next connection; nullptr when none came or on failure.
  virtual std::unique_ptr<LocalSocket> accept(std::chrono::milliseconds timeout) = 0;
};

// Listens at `address`. POSIX: a stale socket file left there is replaced; any other existing file
// makes this fail. Windows: fails when another server holds the pipe name. nullptr on failure.
std::unique_ptr<LocalListener> listen_local_socket(const std::string& address);

}  // namespace morvane::platform
