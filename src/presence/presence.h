// Discord presence as the command bridge sees it: the body of discord_update. The implementation keeps
// DiscordState (client and start time) behind a Guarded lock.
#pragma once

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

namespace morvane::presence {

class Presence {
 public:
  virtual ~Presence() = default;
  // Builds the activity from the page's data, publishes it and logs the outcome. Blocks on the
  // Discord answer (bounded). Never throws for any data.
  virtual void update(const nlohmann::json& data) = 0;
};

// The presence start-up step, run once on the main thread before the windows exist: reads the start
// time, creates and starts the client, writes discord_debug.log (recreated) in `app_folder`, waits
// 500 ms, publishes the start-up activity and logs the outcome. Never fails.
std::unique_ptr<Presence> start_presence(const std::filesystem::path& app_folder);

}  // namespace morvane::presence
