// Discord presence as the command bridge sees it: the body of discord_update. The implementation keeps
// DiscordState (client and start time) behind a Guarded lock.
#pragma once

#include <nlohmann/json.hpp>

namespace morvane::presence {

class Presence {
 public:
  virtual ~Presence() = default;
  // Builds the activity from the page's data, publishes it and logs the outcome. Blocks on the
  // Discord answer (bounded). Never throws for any data.
  virtual void update(const nlohmann::json& data) = 0;
};

}  // namespace morvane::presence
