// The page bridge's decisions that do not depend on the toolkit, shared by every shell: the origin of a
// page address, which origins may call commands from which window, the refusal texts and their log
// lines, and the headers a packaged page is served with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::platform {

// The origin ("scheme://host[:port]") of an absolute URI: scheme and host lower-cased, the default port
// of http and https dropped. Empty when the URI has no host (about:blank, data:, file:///...) or its
// authority is malformed; an empty origin is never allowed.
std::string uri_origin(std::string_view uri);

// The origins the bridge answers: the shell's own origin of the packaged pages (every window) and the
// game's site origin (the window labelled `main_label` only).
struct CallOrigins {
  std::string packaged;
  std::string site;
  std::string main_label = "main";
};

// Nullopt when a call from a page of `origin` in the window labelled `window_label` may go on;
// otherwise the refusal text the page receives.
std::optional<std::string> origin_refusal(std::string_view command, std::string_view origin,
                                          std::string_view window_label, const CallOrigins& origins);

// The refusal of a call that lacks the per-start token: it did not come through the bridge script of an
// allowed page's top frame.
std::string token_refusal(std::string_view command);

// The log line written for a refusal.
std::string refusal_log_line(std::string_view refusal);

// The headers of a packaged page's response (a ServedPage's type and policy), in order.
std::vector<std::pair<std::string, std::string>> page_response_headers(
    std::string_view content_type, std::string_view content_security_policy);

}  // namespace morvane::platform
