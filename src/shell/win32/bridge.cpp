// The page bridge over the web view's message channel: the bridge script, the origin gate on each
// message, and the answers posted back to the calling page.
#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/debug_log.h"
#include "shell/bridge_gate.h"
#include "shell/bridge_script.h"
#include "shell/win32/webview.h"
#include "shell/win32/webview_internal.h"
#include "util/json_literal.h"

namespace morvane::shell::win32 {
namespace {

void post_answer(ICoreWebView2* webview, const std::string& origin, double id, const bridge::Reply& answer) {
  // Only to a page of the calling origin: after a navigation elsewhere the answer is dropped.
  LPWSTR source = nullptr;
  if (FAILED(webview->get_Source(&source)) || uri_origin(take_string(source)) != origin) return;
  nlohmann::json message = {{"morvaneReply", id}, {"ok", answer.ok}};
  if (answer.ok) {
    message["value"] = answer.value;
  } else {
    message["error"] = answer.error;
  }
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  webview->PostWebMessageAsJson(widen(text).c_str());
}

}  // namespace

std::string WebViewEngine::State::guarded(const View& view, const std::string& script) const {
  // The page side of the origin gate: the top frame of a packaged page (but the offline page, which only
  // leads back to the site or quits the application), or of a site page in `main`.
  const CallOrigins& origins = calls.origins();
  return webview2_guarded(
      script, origins.packaged, config.offline_page,
      view.label == origins.main_label ? std::string_view(origins.site) : std::string_view());
}

void WebViewEngine::State::receive(View& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&raw)) ? take_string(raw) : std::string();
  raw = nullptr;
  std::string text = SUCCEEDED(args->get_WebMessageAsJson(&raw)) ? take_string(raw) : std::string();
  // Answers are messages to the view naming the call's id: a message without one cannot be answered. The
  // view is referenced until the answer is out.
  ICoreWebView2* webview = view.webview.get();
  auto open = [webview,
               origin = uri_origin(source)](std::optional<double> id) -> std::optional<ReplyChannel> {
    if (!id) return std::nullopt;
    webview->AddRef();
    return ReplyChannel{[webview, origin, id = *id](const bridge::Reply& answer) {
                          post_answer(webview, origin, id, answer);
                        },
                        [webview] { webview->Release(); },
                        {}};
  };
  calls.receive(PageCallPipeline::Message{text, source}, *view.window, open);
}

}  // namespace morvane::shell::win32
