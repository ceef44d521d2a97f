// Prints the bridge scripts of both shells, guarded as each shell injects them, as one JSON object for
// the script-engine tests (bridge_scripts.test.mjs): fixed token, origins and offline page.
#include <iostream>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.h"

int main() {
  using namespace morvane::shell;
  const std::string token = "test-token";
  nlohmann::json out = {
      {"token", token},
      {"webkitMain", webkit_guarded(webkit_bridge_script("morvane", token), "morvane", "app", "offline.html",
                                    "https://game.example")},
      {"webkitAudio",
       webkit_guarded(webkit_bridge_script("morvane", token), "morvane", "app", "offline.html", "")},
      {"webview2Main", webview2_guarded(webview2_bridge_script(token), "https://morvane-app.example",
                                        "offline.html", "https://game.example")},
      {"webview2Audio",
       webview2_guarded(webview2_bridge_script(token), "https://morvane-app.example", "offline.html", "")},
  };
  std::cout << out.dump() << std::endl;
  return 0;
}
