// The presence start-up step and discord_update, with what they use injected so that tests can supply
// their own clock, wait, log and client. start_presence (presence.h) wires the real ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "presence/ipc_client.h"
#include "presence/presence.h"
#include "util/guarded.h"

namespace morvane::presence {

// The shared presence state: the client made at start-up and the application start time.
struct DiscordState {
  std::shared_ptr<PresenceClient> client;
  std::uint64_t start_time = 0;  // whole seconds since 1970 UTC; every activity's start timestamp
};

using LogLine = std::function<void(std::string_view)>;

// Whole seconds since 1970-01-01 UTC; 0 for earlier times.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// The discord_update body over a guarded DiscordState. Log lines go to `debug_log`.
class DiscordPresence final : public Presence {
 public:
  DiscordPresence(DiscordState state, LogLine debug_log);
  void update(const nlohmann::json& data) override;
  Guarded<DiscordState>& state() { return state_; }

 private:
  Guarded<DiscordState> state_;
  LogLine debug_log_;
};

struct PresenceStartup {
  std::function<std::chrono::system_clock::time_point()> now;
  // Creates the (not yet started) client.
  std::function<std::shared_ptr<PresenceClient>()> make_client;
  std::filesystem::path log_path;  // discord_debug.log, recreated
  std::function<void(std::chrono::milliseconds)> wait;
  std::string button_url;  // of the start-up activity's button
  LogLine debug_log;       // for the later updates
};

// The start-up step: start time, client, log line 1, start, 500 ms wait, start-up activity, log
// line 2. The publication waits at most 200 ms for Discord's answer (an answer not come by then is a
// failure in the log), so the step ends within about 700 ms. Failures only end up in the log. Never
// throws.
std::unique_ptr<DiscordPresence> run_presence_startup(PresenceStartup startup);

}  // namespace morvane::presence
