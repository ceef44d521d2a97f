// The page bridge over the web view's message channel: the bridge script, the origin gate on each
// message, and the answers posted back to the calling page.
#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/debug_log.h"
#include "bridge/page_message.h"
#include "bridge/refusal_log.h"
#include "platform/bridge_gate.h"
#include "platform/win32/shell/webview.h"
#include "platform/win32/shell/webview_internal.h"
#include "util/json_literal.h"

namespace morvane::platform::win32 {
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

// An unanswered page call. The answer is posted to the page that made the call, on the main thread; a
// call that is dropped unanswered is answered with an error there. The web view is referenced and
// released on the main thread only; after the loop has ended it is left to the process's end.
class PendingReply {
 public:
  // Main thread only.
  PendingReply(MainThread& main, ICoreWebView2* webview, double id, std::string command, std::string origin)
      : main_(main), webview_(webview), id_(id), command_(std::move(command)), origin_(std::move(origin)) {
    webview_->AddRef();
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    auto finish = [webview = webview_, id = id_, command = command_, origin = origin_, answered = answered_] {
      if (!answered)
        post_answer(webview, origin, id,
                    bridge::Reply{false, nullptr, "Command " + command + " was not answered"});
      webview->Release();
    };
    if (main_.is_current()) {
      finish();
    } else {
      main_.post(finish);
    }
  }

  // Main thread only.
  void send(const bridge::Reply& answer) {
    if (answered_) return;
    answered_ = true;
    post_answer(webview_, origin_, id_, answer);
  }

 private:
  MainThread& main_;
  ICoreWebView2* webview_;
  double id_;
  std::string command_;
  std::string origin_;
  bool answered_ = false;
};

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
  const std::string_view key = "@TOKEN@";
  script.replace(script.find(key), key.size(), json_string_literal(token));
  return script;
}

std::string WebViewEngine::State::guarded(const View& view, const std::string& script) const {
  // The page side of the origin gate: the top frame of a packaged page (but the offline page, which only
  // leads back to the site), or of a site page in `main`.
  std::string guard =
      "window.top === window && ((location.origin === " + json_string_literal(origins.packaged) +
      " && location.pathname !== " + json_string_literal("/" + config.offline_page) + ")";
  if (view.label == origins.main_label && !origins.site.empty())
    guard += " || location.origin === " + json_string_literal(origins.site);
  guard += ")";
  return "if (" + guard + ") {\n" + script + "\n}\n";
}

void WebViewEngine::State::receive(View& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string source = SUCCEEDED(args->get_Source(&raw)) ? take_string(raw) : std::string();
  raw = nullptr;
  std::string text = SUCCEEDED(args->get_WebMessageAsJson(&raw)) ? take_string(raw) : std::string();
  // The native side of the gate: the origin of the document that sent the message.
  const std::string origin = uri_origin(source);
  auto read = bridge::read_page_message(text);
  if (auto* error = std::get_if<bridge::MessageError>(&read)) {
    write_debug_line("bridge: " + error->text);
    // Without an id there is no call to answer.
    if (error->id)
      post_answer(view.webview.get(), origin, *error->id, bridge::Reply{false, nullptr, error->text});
    return;
  }
  bridge::PageMessage& message = std::get<bridge::PageMessage>(read);
  if (!message.id) {
    write_debug_line("bridge: invalid bridge message");
    return;
  }
  const std::string& command = message.command;
  const double id = *message.id;
  // Refusals show the page's texts bounded and escaped, to the caller and in the log alike.
  auto refuse = [&](const std::string& error) {
    refusals.add(error);
    post_answer(view.webview.get(), origin, id, bridge::Reply{false, nullptr, error});
  };
  if (!origin_allowed(origin, view.label, origins)) {
    refuse(bridge::origin_refusal(command, origin));
    return;
  }
  // Only the bridge script, injected into the top frame of allowed pages, knows the token.
  if (message.token != token) {
    refuse(bridge::token_refusal(command));
    return;
  }
  // Moved, never copied: a copy recurses once per level of whatever the page nested.
  nlohmann::json call_args = std::move(message.args);

  if (!on_call) {
    post_answer(view.webview.get(), origin, id,
                bridge::Reply{false, nullptr, "Command " + command + " not found"});
    return;
  }
  auto pending = std::make_shared<PendingReply>(main, view.webview.get(), id, command, origin);
  MainThread& main_thread = main;
  bridge::ReplyFn answer = [&main_thread, pending](bridge::Reply result) {
    if (main_thread.is_current()) {
      pending->send(result);
    } else {
      main_thread.post([pending, result = std::move(result)] { pending->send(result); });
    }
  };
  try {
    on_call(command, call_args, *view.window, std::move(answer));
  } catch (...) {
    pending->send(bridge::Reply{false, nullptr, "Command " + command + " failed"});
  }
}

}  // namespace morvane::platform::win32
