/*
 * Builds short script texts and evaluates them in a window found by its label; relay and
 * forward_event differ in the target window and both end in eval_in. The builders only return
 * strings, so they need no app.
 */
#include "audio/audio_relay.h"

#include "util/json_literal.h"
#include "util/number_format.h"

namespace morvane::audio {
namespace {

void eval_in(platform::App& app, std::string_view label, std::string script) {
  if (platform::Window* window = app.window(label)) (void)window->eval(std::move(script));
}

}  // namespace

std::string play_script(std::string_view url, double start_time) {
  return "audioPlayer.play(" + json_string_literal(url) + ", " + format_script_number(start_time) + ")";
}

std::string set_volume_script(double volume) {
  return "audioPlayer.setVolume(" + format_script_number(volume) + ")";
}

void relay(platform::App& app, std::string script) {
  eval_in(app, kAudioWindow, std::move(script));
}

// The hook is tested inside the script, when the page runs it, so a page that has not set it skips
// the call instead of raising an error.
std::string event_script(std::string_view event, double time, double duration) {
  return "if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT(" + json_string_literal(event) +
         ", " + format_script_number(time) + ", " + format_script_number(duration) + ");";
}

void forward_event(platform::App& app, std::string_view event, std::optional<double> time,
                   std::optional<double> duration) {
  eval_in(app, kMainWindow, event_script(event, time.value_or(0), duration.value_or(0)));
}

}  // namespace morvane::audio
