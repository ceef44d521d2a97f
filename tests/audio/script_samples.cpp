// Prints the relay and event scripts for the hostile texts as JSON, for the script-engine check in
// audio_scripts.test.mjs: [{"kind": "play"|"event", "text": ..., "number": ..., "script": ...}, ...].
#include <iostream>

#include <nlohmann/json.hpp>

#include "audio/audio_relay.h"
#include "hostile_strings.h"

int main() {
  nlohmann::json samples = nlohmann::json::array();
  double number = 0;
  for (const auto& text : morvane::test::hostile_strings()) {
    samples.push_back({{"kind", "play"},
                       {"text", text},
                       {"number", number},
                       {"script", morvane::audio::play_script(text, number)}});
    samples.push_back({{"kind", "event"},
                       {"text", text},
                       {"number", number},
                       {"script", morvane::audio::event_script(text, number, number + 1)}});
    number += 12.25;
  }
  std::cout << samples.dump() << "\n";
  return 0;
}
