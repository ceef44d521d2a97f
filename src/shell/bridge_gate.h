// The page bridge's decisions that do not depend on the toolkit, shared by every shell: the origin of a
// page address, which origins may call commands from which window, and the headers a packaged page is
// served with. The refusal texts and their bounded log lines are bridge/refusal_log.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_config.h"

namespace morvane::shell {

// The origin ("scheme://host[:port]") of an absolute URI: scheme and host lower-cased, the default port
// of http and https dropped. Empty when the URI has no host (about:blank, data:, file:///...) or its
// authority is malformed; an empty origin is never allowed.
std::string uri_origin(std::string_view uri);

// The origins the bridge answers: the shell's own origin of the packaged pages (every window) and the
// game's site origin (the window labelled `main_label` only).
struct CallOrigins {
  std::string packaged;
  std::string site;
  std::string main_label = std::string(kMainWindowLabel);
};

// True when a page of `origin` in the window labelled `window_label` may call commands (and be granted
// permissions): the packaged origin in every window, the site origin in the game window.
bool origin_allowed(std::string_view origin, std::string_view window_label, const CallOrigins& origins);

// The headers of a packaged page's response (a ServedPage's type and policy), in order.
std::vector<std::pair<std::string, std::string>> page_response_headers(
    std::string_view content_type, std::string_view content_security_policy);

}  // namespace morvane::shell
