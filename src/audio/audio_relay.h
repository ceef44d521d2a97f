// The music relay (game page -> hidden audio window) and the event forwarding (audio window -> game
// page). Each request becomes one short script evaluated in the other window; nothing is awaited.
// Text goes into the scripts only as JSON string literals and numbers only in the script number format,
// so no value can add script of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_config.h"
#include "platform/window.h"

namespace morvane::audio {

inline constexpr std::string_view kAudioWindow = kAudioWindowLabel;
inline constexpr std::string_view kMainWindow = kMainWindowLabel;

inline constexpr std::string_view kPauseScript = "audioPlayer.pause()";
inline constexpr std::string_view kResumeScript = "audioPlayer.resume()";
inline constexpr std::string_view kStopScript = "audioPlayer.stop()";
inline constexpr std::string_view kSkipScript = "audioPlayer.fadeOut(0.5)";

// audioPlayer.play(<url as a JSON string literal>, <start time>)
std::string play_script(std::string_view url, double start_time);
// audioPlayer.setVolume(<volume>)
std::string set_volume_script(double volume);

// Hands `script` to the page of the window "audio"; dropped when there is none or the shell refuses it.
void relay(platform::App& app, std::string script);

// One script that calls window.__MORVANE_AUDIO_EVENT(event, time, duration) when the hook is set.
std::string event_script(std::string_view event, double time, double duration);

// audio_event: evaluates event_script in the window "main" (absent time or duration: 0); dropped when
// there is no such window.
void forward_event(platform::App& app, std::string_view event, std::optional<double> time,
                   std::optional<double> duration);

}  // namespace morvane::audio
