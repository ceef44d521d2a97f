// The Discord Rich Presence client over the desktop client's local IPC. start() launches one
// background thread that connects, handshakes and, while disconnected, retries with a capped backoff.
// set_activity() publishes an activity and waits (bounded) for Discord's answer. The client remembers
// the activity it was last asked to publish (unless Discord refused it: then the one before stays) and
// publishes it again after every reconnect, so a restarted Discord client shows it without waiting for
// the next update.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "presence/activity.h"
#include "presence/ipc_discovery.h"

namespace morvane::presence {

// The outcome of a set-activity call: success, or a diagnostic text.
struct SetActivityResult {
  bool ok = false;
  std::string error;
};

// What the presence code needs of a client (the IPC client, or a stand-in in tests).
class PresenceClient {
 public:
  virtual ~PresenceClient() = default;
  // Begins connecting in the background and returns at once.
  virtual void start() = 0;
  // Publishes `activity`; blocks until Discord answers, the connection is lost or a time limit passes:
  // the client's own, or `limit` when that is shorter. Running out of time is a failure for the caller
  // only: the activity has gone out (or stays remembered for the next connection), so Discord still
  // gets it when it answers late or reconnects.
  virtual SetActivityResult set_activity(const Activity& activity,
                                         std::optional<std::chrono::milliseconds> limit) = 0;
};

inline constexpr const char* kNotConnectedText = "not connected to Discord";

struct IpcClientOptions {
  std::string application_id;  // sent as a JSON string
  std::uint32_t process_id = 0;
  // Endpoints to try on each connection attempt, and how to connect to one.
  std::function<std::vector<std::string>()> endpoints;
  ipc::Connector connect;
  // Longest wait for an answer to a request (and for the rest of a frame once it has begun).
  std::chrono::milliseconds request_timeout{3000};
  // Longest wait for READY after connecting.
  std::chrono::milliseconds handshake_timeout{3000};
  // Pause before the next connection attempt: starts at retry_initial and doubles up to retry_max.
  std::chrono::milliseconds retry_initial{500};
  std::chrono::milliseconds retry_max{4000};
};

// Options for the real thing: this platform's endpoints and sockets, our process id.
IpcClientOptions default_ipc_options(std::string application_id);

class DiscordIpcClient final : public PresenceClient {
 public:
  explicit DiscordIpcClient(IpcClientOptions options);
  // Stops the background thread (it ends the connection and returns promptly) and waits for it.
  ~DiscordIpcClient() override;
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

  void start() override;  // only the first call has an effect
  SetActivityResult set_activity(const Activity& activity,
                                 std::optional<std::chrono::milliseconds> limit) override;

  // True between a READY and the loss of that connection.
  bool connected() const;

  struct Shared;  // the state the background thread shares with the callers

 private:
  std::shared_ptr<Shared> shared_;
  std::once_flag started_;
  std::thread thread_;
};

}  // namespace morvane::presence
