// The page side of the bridge that both shells inject, kept apart from the toolkits so that it is written
// once and run in a script engine by the tests: each shell's bridge script, which defines
// window.__morvaneInvoke(command, args) over the shell's transport, and the guards that keep it (and
// the page API) to the pages that may call. The offline page gets the bridge script with the exit token
// (which admits `exit_app` only, see page_call.h) and the exit script, under guards of its own.
#pragma once

#include <string>
#include <string_view>

namespace morvane::shell {

// The WebKit shell's bridge script: calls go to the script message handler `handler` (with reply) as
// JSON text when the arguments are plain values; answers come as JSON text [true, VALUE] or
// [false, ERROR]; a refusal rejects the call's promise itself.
std::string webkit_bridge_script(std::string_view handler, std::string_view token);

// The WebKit shell's guard: a packaged page (scheme and host; the engine's allow list already keeps
// the script to those pages and the site) other than the offline page, or, when `site_origin` is not
// empty, a page of exactly that origin (WebKit's allow list cannot tell ports apart).
std::string webkit_guarded(const std::string& script, std::string_view scheme, std::string_view host,
                           std::string_view offline_page, std::string_view site_origin);

// The WebView2 shell's bridge script: calls go over chrome.webview messages numbered by id; answers are
// messages {morvaneReply: id, ok, value | error}; replies to unknown ids are ignored.
std::string webview2_bridge_script(std::string_view token);

// The WebView2 shell's guard (its start scripts run in every document): the top frame of a page of the
// packaged origin other than the offline page, or, when `site_origin` is not empty, of the site origin.
std::string webview2_guarded(const std::string& script, std::string_view packaged_origin,
                             std::string_view offline_page, std::string_view site_origin);

// The offline page's exit script: window.__MORVANE_EXIT() calls `exit_app` through the bridge script
// that runs before it.
std::string offline_exit_script();

// The guards of the offline page's scripts: that page only (WebKit: scheme, host and path; WebView2: the
// top frame of that page of the packaged origin).
std::string webkit_offline_guarded(const std::string& script, std::string_view scheme, std::string_view host,
                                   std::string_view offline_page);
std::string webview2_offline_guarded(const std::string& script, std::string_view packaged_origin,
                                     std::string_view offline_page);

}  // namespace morvane::shell
