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

std::string bridge_script(std::string_view token) {
  // The channel, the token and the built-ins used are captured at document creation, before any script
  // of the page runs, so a page that later replaces them cannot redirect the calls of the page API.
  // Answers come back as messages naming the call's id; rejections carry the error string itself.
  static constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = @TOKEN@;
  var clone = typeof window.structuredClone === 'function' ? window.structuredClone : null;
  // A call whose arguments the channel cannot carry is refused here, naming the argument.
@UNSENDABLE@
  var pending = new Map();
  var next = 1;
  channel.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || typeof data.morvaneReply !== 'number') return;
    var call = pending.get(data.morvaneReply);
    if (!call) return;
    pending.delete(data.morvaneReply);
    if (data.ok) call.resolve(data.value); else call.reject(data.error);
  });
  Object.defineProperty(window, '__morvaneInvoke', {
    value: function (command, args) {
      var refused = unsendable(String(command), args);
      if (refused !== null) return Promise.reject(refused);
      return new Promise(function (resolve, reject) {
        var id = next++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          post({ token: token, id: id, command: String(command), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
)js";
  std::string script(kTemplate);
  auto replace = [&script](std::string_view key, const std::string& value) {
    script.replace(script.find(key), key.size(), value);
  };
  replace("@TOKEN@", json_string_literal(token));
  replace("@UNSENDABLE@", std::string(unsendable_function()));
  return script;
}

std::string WebViewEngine::State::guarded(const View& view, const std::string& script) const {
  // The page side of the origin gate: the top frame of a packaged page (but the offline page, which only
  // leads back to the site), or of a site page in `main`.
  std::string guard =
      "window.top === window && ((location.origin === " + json_string_literal(calls.origins().packaged) +
      " && location.pathname !== " + json_string_literal("/" + config.offline_page) + ")";
  if (view.label == calls.origins().main_label && !calls.origins().site.empty())
    guard += " || location.origin === " + json_string_literal(calls.origins().site);
  guard += ")";
  return "if (" + guard + ") {\n" + script + "\n}\n";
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
