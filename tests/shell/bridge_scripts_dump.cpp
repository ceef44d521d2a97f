// Prints the bridge scripts of both shells, guarded as each shell injects them, as one JSON object for
// the script-engine tests (bridge_scripts.test.mjs): fixed tokens, origins and offline page.
#include <iostream>

#include <nlohmann/json.hpp>

#include "shell/bridge_script.h"

int main() {
  using namespace morvane::shell;
  const std::string token = "test-token";
  const std::string exit_token = "exit-token";
  // The offline page's scripts, in the order injected: the bridge with the exit token, then the exit.
  auto webkit_offline = [&](const std::string& script) {
    return webkit_offline_guarded(script, "morvane", "app", "offline.html");
  };
  auto webview2_offline = [&](const std::string& script) {
    return webview2_offline_guarded(script, "https://morvane-app.example", "offline.html");
  };
  nlohmann::json out = {
      {"token", token},
      {"exitToken", exit_token},
      {"webkitOffline",
       webkit_offline(webkit_bridge_script("morvane", exit_token)) + webkit_offline(offline_exit_script())},
      {"webview2Offline",
       webview2_offline(webview2_bridge_script(exit_token)) + webview2_offline(offline_exit_script())},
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
