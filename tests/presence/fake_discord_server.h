// A stand-in for the Discord desktop client's local IPC endpoint, on a real local socket (a socket file,
// or a named pipe on Windows), with scripted answers. One connection at a time; everything it receives is
// recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/local_socket.h"

namespace morvane::test {

class FakeDiscordServer {
 public:
  enum class Handshake {
    kReady,   // answers READY
    kRefuse,  // answers with a close frame {"code":4000,"message":"Invalid Client ID"}
    kSilent,  // never answers
  };
  enum class Reply {
    kSuccess,        // evt null, same nonce
    kError,          // evt "ERROR", data {"code":4000,"message":"child \"activity\" fails"}
    kSilent,         // never answers
    kClose,          // close frame, then ends the connection
    kBadOpcode,      // a frame with opcode 7
    kInvalidJson,    // opcode 1 with a body that is not JSON
    kOversized,      // a header announcing a 1 GiB body
    kCutShort,       // a header for 100 bytes, 10 bytes, then the connection ends
    kCutShortStall,  // a header for 100 bytes, 10 bytes, then nothing
  };

  static constexpr const char* kErrorMessage = "child \"activity\" fails";

  // Listens at `path` (replacing a stale socket file there).
  explicit FakeDiscordServer(std::string path);
  // Stops listening and ends the connection; a socket file stays behind, stale (a pipe name goes away).
  ~FakeDiscordServer();
  FakeDiscordServer(const FakeDiscordServer&) = delete;
  FakeDiscordServer& operator=(const FakeDiscordServer&) = delete;

  bool listening() const { return listener_ != nullptr; }
  void set_handshake(Handshake h);
  void set_reply(Reply r);
  // The message of kError answers (default kErrorMessage).
  void set_error_message(std::string message);
  // Sends a ping with `body` on the current connection.
  bool ping(const std::string& body);

  // Recorded bodies, in arrival order.
  std::vector<nlohmann::json> handshakes();
  std::vector<nlohmann::json> requests();  // opcode 1 messages
  std::vector<std::string> pongs();
  int connections();

  // Waits (bounded) until `done()` holds over the recorded state; false on timeout.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void run();
  void serve(const std::shared_ptr<platform::LocalSocket>& conn);
  bool handle(platform::LocalSocket& conn, std::uint32_t opcode, const std::string& body);

  std::unique_ptr<platform::LocalListener> listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Handshake handshake_ = Handshake::kReady;
  Reply reply_ = Reply::kSuccess;
  std::string error_message_ = kErrorMessage;
  std::shared_ptr<platform::LocalSocket> current_;
  std::vector<nlohmann::json> handshakes_;
  std::vector<nlohmann::json> requests_;
  std::vector<std::string> pongs_;
  int connections_ = 0;
  std::thread thread_;
};

// The activity objects of the recorded SET_ACTIVITY requests.
std::vector<nlohmann::json> activities_of(const std::vector<nlohmann::json>& requests);

}  // namespace morvane::test
