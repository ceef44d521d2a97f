#include "shell/bridge_script.h"

#include "util/json_literal.h"

namespace morvane::shell {
namespace {

// A script function `unsendable(command, args)` for a bridge script: null when `args` can be sent,
// otherwise the refusal text, naming the first argument key that holds a BigInt, a function or a symbol
// (at any depth), or that the engine cannot copy (a DOM node). `clone` must be in scope: the page's
// structuredClone, or null. JSON text cannot hold a BigInt, a function or a symbol: the engine drops such
// a value or fails the whole message, so the call would arrive without the argument. The walk stops at
// depth 64 and at objects already seen; what it cannot see, the trial copy finds.
constexpr std::string_view kUnsendable = R"js(
function kindOf(value, seen, depth) {
  var type = typeof value;
  if (type === 'bigint') return 'a BigInt';
  if (type === 'function') return 'a function';
  if (type === 'symbol') return 'a symbol';
  if (value === null || type !== 'object' || depth > 64 || seen.has(value)) return null;
  seen.add(value);
  var keys = Object.keys(value);
  for (var i = 0; i < keys.length; i++) {
    var kind = kindOf(value[keys[i]], seen, depth + 1);
    if (kind !== null) return kind;
  }
  return null;
}
function unsendable(command, args) {
  var keys = (args !== null && typeof args === 'object') ? Object.keys(args) : [];
  for (var i = 0; i < keys.length; i++) {
    var kind = kindOf(args[keys[i]], new Set(), 0);
    if (kind !== null)
      return 'invalid args `' + keys[i] + '` for command `' + command + '`: the value holds ' + kind +
          ', which cannot be sent';
  }
  if (!clone) return null;
  try {
    clone(args);
    return null;
  } catch (e) {
    for (var j = 0; j < keys.length; j++) {
      try {
        clone(args[keys[j]]);
      } catch (inner) {
        return 'invalid args `' + keys[j] + '` for command `' + command + '`: the value cannot be sent: ' +
            String(inner && inner.message ? inner.message : inner);
      }
    }
    return 'invalid bridge message: ' + String(e && e.message ? e.message : e);
  }
}
)js";

// The handler and the token are captured at document start, so a page that later replaces
// window.webkit cannot redirect the calls of the page API.
constexpr std::string_view kWebKitTemplate = R"js((function () {
'use strict';
var handlers = window.webkit && window.webkit.messageHandlers;
var handler = handlers && handlers.@HANDLER@;
if (!handler) return;
var post = handler.postMessage.bind(handler);
var clone = typeof window.structuredClone === 'function' ? window.structuredClone : null;
var stringify = JSON.stringify, parse = JSON.parse;
var token = @TOKEN@;
// Arguments of plain values only (none, or an object of strings, numbers, booleans and null: nearly
// every call) can always be sent, without a trial copy, and go as JSON text, which the native side reads
// without a copy of the object in its own script engine.
function plain(args) {
  if (args === null || typeof args !== 'object' || Object.getPrototypeOf(args) !== Object.prototype)
    return false;
  var keys = Object.keys(args);
  for (var i = 0; i < keys.length; i++) {
    var value = args[keys[i]], type = typeof value;
    if (value !== null && type !== 'string' && type !== 'number' && type !== 'boolean') return false;
  }
  return true;
}
// The engine drops a message holding a value it cannot send without ever settling its promise; such a
// call is refused here, naming the argument.
@UNSENDABLE@
Object.defineProperty(window, '__morvaneInvoke', {
  value: function (command, args) {
    var message = { token: token, command: String(command), args: args === undefined ? {} : args };
    var text = plain(message.args);
    var refused = text ? null : unsendable(message.command, message.args);
    if (refused !== null) return Promise.reject(refused);
    var sent;
    try {
      sent = post(text ? stringify(message) : message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return sent.then(function (text) {
      var answer = parse(text);
      if (answer[0] === true) return answer[1];
      throw answer[1];
    }, function (e) {
      throw (e && typeof e.message === 'string') ? e.message : e;
    });
  },
  writable: false, configurable: false, enumerable: false
});
})();
)js";

// The channel, the token and the built-ins used are captured at document creation, before any script of
// the page runs, so a page that later replaces them cannot redirect the calls of the page API.
constexpr std::string_view kWebView2Template = R"js((function () {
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

// The bridge function is captured at document start, so a page that later replaces it cannot redirect
// the exit.
constexpr std::string_view kOfflineExit = R"js((function () {
'use strict';
var invoke = window.__morvaneInvoke;
if (typeof invoke !== 'function') return;
Object.defineProperty(window, '__MORVANE_EXIT', {
  value: function () {
    invoke('exit_app').catch(function () {});
  },
  writable: false, configurable: false, enumerable: false
});
})();
)js";

std::string filled(std::string_view script_template, std::string_view handler, std::string_view token) {
  std::string script(script_template);
  auto replace = [&script](std::string_view key, std::string_view value) {
    if (auto at = script.find(key); at != std::string::npos) script.replace(at, key.size(), value);
  };
  replace("@HANDLER@", handler);
  replace("@TOKEN@", json_string_literal(token));
  replace("@UNSENDABLE@", kUnsendable);
  return script;
}

// "/" + page, written so that GCC 12 sees no overlapping copy where there is none.
std::string page_path(std::string_view page) {
  std::string path(1, '/');
  path.append(page);
  return path;
}

std::string wrapped(const std::string& guard, const std::string& script) {
  return "if (" + guard + ") {\n" + script + "\n}\n";
}

std::string webkit_page_test(std::string_view scheme, std::string_view host) {
  return "location.protocol === " + json_string_literal(std::string(scheme).append(":")) +
         " && location.host === " + json_string_literal(host);
}

}  // namespace

std::string webkit_bridge_script(std::string_view handler, std::string_view token) {
  return filled(kWebKitTemplate, handler, token);
}

std::string webkit_guarded(const std::string& script, std::string_view scheme, std::string_view host,
                           std::string_view offline_page, std::string_view site_origin) {
  std::string guard = "(" + webkit_page_test(scheme, host) +
                      " && location.pathname !== " + json_string_literal(page_path(offline_page)) + ")";
  if (!site_origin.empty()) guard += " || location.origin === " + json_string_literal(site_origin);
  return wrapped(guard, script);
}

std::string webview2_bridge_script(std::string_view token) {
  return filled(kWebView2Template, {}, token);
}

std::string webview2_guarded(const std::string& script, std::string_view packaged_origin,
                             std::string_view offline_page, std::string_view site_origin) {
  std::string guard =
      "window.top === window && ((location.origin === " + json_string_literal(packaged_origin) +
      " && location.pathname !== " + json_string_literal(page_path(offline_page)) + ")";
  if (!site_origin.empty()) guard += " || location.origin === " + json_string_literal(site_origin);
  guard += ")";
  return wrapped(guard, script);
}

std::string offline_exit_script() {
  return std::string(kOfflineExit);
}

std::string webkit_offline_guarded(const std::string& script, std::string_view scheme, std::string_view host,
                                   std::string_view offline_page) {
  return wrapped(webkit_page_test(scheme, host) +
                     " && location.pathname === " + json_string_literal(page_path(offline_page)),
                 script);
}

std::string webview2_offline_guarded(const std::string& script, std::string_view packaged_origin,
                                     std::string_view offline_page) {
  return wrapped("window.top === window && location.origin === " + json_string_literal(packaged_origin) +
                     " && location.pathname === " + json_string_literal(page_path(offline_page)),
                 script);
}

}  // namespace morvane::shell
