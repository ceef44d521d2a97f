#include "presence/discord_presence.h"

#include <exception>
#include <fstream>
#include <thread>
#include <utility>

#include "base/app_config.h"
#include "base/debug_log.h"
#include "presence/activity.h"

namespace morvane::presence {
namespace {

constexpr std::chrono::milliseconds kStartupWait{500};
// How long the start-up publication waits for Discord's answer, so that the whole step stays within
// the wait and a quarter of a second. A later answer still reaches Discord's side; only the start-up
// log line counts it as a failure.
constexpr std::chrono::milliseconds kStartupAnswerLimit{200};

SetActivityResult publish(PresenceClient& client, const Activity& activity) {
  try {
    return client.set_activity(activity, kStartupAnswerLimit);
  } catch (const std::exception& e) {
    return {false, std::string("presence client failure: ") + e.what()};
  } catch (...) {
    return {false, "presence client failure"};
  }
}

// Writes one line to the start-up log if it is open; write errors are ignored.
void log_line(std::ofstream& log, std::string_view text) {
  if (!log.is_open()) return;
  log << text << '\n';
  log.flush();
  log.clear();
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

DiscordPresence::DiscordPresence(DiscordState state, LogLine debug_log)
    : state_(std::move(state)), debug_log_(std::move(debug_log)) {}

void DiscordPresence::update(const nlohmann::json& data) {
  try {
    // nlohmann keeps object keys in std::map order, which is ascending byte order.
    debug_log_("discord_update: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    state_.with_lock([&](DiscordState& state) {
      if (!state.client) return;
      Activity activity = activity_from_page_data(data, state.start_time);
      SetActivityResult result = state.client->set_activity(activity, std::nullopt);
      if (result.ok) {
        // The page's texts as the page gave them, unchanged.
        debug_log_("Discord activity OK: '" + activity.details.value_or("") + "' / '" +
                   activity.state.value_or("") + "'");
      } else {
        debug_log_("Discord activity FAILED: " + result.error);
      }
    });
  } catch (...) {
    // A failure while holding the lock has marked it broken; later updates are skipped. Nothing
    // reaches the page.
  }
}

std::unique_ptr<DiscordPresence> run_presence_startup(PresenceStartup startup) {
  DiscordState state;
  std::shared_ptr<PresenceClient> client;
  try {
    state.start_time = unix_seconds(startup.now());
    client = startup.make_client();
    std::ofstream log(startup.log_path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (client) {
      try {
        client->start();
      } catch (...) {
        // No background thread: set activity reports "not connected" and the log says so.
      }
    }
    log_line(log, "Discord RPC start() called at " + std::to_string(state.start_time));
    startup.wait(kStartupWait);
    SetActivityResult result = client
                                   ? publish(*client, startup_activity(state.start_time, startup.button_url))
                                   : SetActivityResult{false, kNotConnectedText};
    log_line(log, result.ok ? std::string("Activity set OK") : "Activity set FAILED: " + result.error);
  } catch (...) {
    // Out of memory while starting: carry on with what was made.
  }
  state.client = std::move(client);
  return std::make_unique<DiscordPresence>(std::move(state), std::move(startup.debug_log));
}

std::unique_ptr<Presence> start_presence(const std::filesystem::path& app_folder) {
  PresenceStartup startup;
  startup.now = [] { return std::chrono::system_clock::now(); };
  startup.make_client = [] {
    return std::make_shared<DiscordIpcClient>(default_ipc_options(std::string(discord_app_id())));
  };
  startup.log_path = app_folder / "discord_debug.log";
  startup.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  startup.button_url = presence_button_url();
  startup.debug_log = [](std::string_view line) { write_debug_line(line); };
  return run_presence_startup(std::move(startup));
}

}  // namespace morvane::presence
