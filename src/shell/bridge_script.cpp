#include "shell/bridge_script.h"

#include "util/json_literal.h"

namespace morvane::shell {
namespace {

// A script function `unsendable(command, args)` for a bridge script: null when `args` can be sent,
// otherwise the refusal text, naming the first argument key that holds a BigInt, a function or a symbol
// (at any depth), or that the engine cannot copy (a DOM node). `clone` (the page's structuredClone, or
// null) and `messageOf` must be in scope. JSON text cannot hold a BigInt, a function or a symbol: the
// engine drops such a value or fails the whole message, so the call would arrive without the argument.
// The walk stops at depth 64 and at objects already seen; what it cannot see, the trial copy finds.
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
            messageOf(inner);
      }
    }
    return 'invalid bridge message: ' + messageOf(e);
  }
}
)js";

// What both bridge scripts share: the built-ins they use, captured before any script of the page runs
// (a page that later replaces them changes nothing), the check that tells plain arguments from the rest,
// and the refusal of arguments that cannot be sent.
constexpr std::string_view kCommon = R"js(var stringify = JSON.stringify, parse = JSON.parse;
var getPrototypeOf = Object.getPrototypeOf, objectPrototype = Object.prototype;
var rejected = Promise.reject.bind(Promise);
var clone = typeof window.structuredClone === 'function' ? window.structuredClone : null;
// Arguments of plain values only (an object of strings, numbers, booleans and null: nearly every call)
// can always be sent as they are, without looking deeper or a trial copy.
function plain(args) {
  if (args === null || typeof args !== 'object' || getPrototypeOf(args) !== objectPrototype) return false;
  for (var key in args) {
    var value = args[key], type = typeof value;
    if (value !== null && type !== 'string' && type !== 'number' && type !== 'boolean') return false;
  }
  return true;
}
function messageOf(e) {
  return String(e && e.message ? e.message : e);
}
// The engine would drop a message holding a value it cannot send and never settle its promise: such a
// call is refused here, naming the argument.
@UNSENDABLE@)js";

// The handler and the token are captured at document start, so a page that later replaces
// window.webkit cannot redirect the calls of the page API.
//
// A call goes as JSON text, which the native side reads without a copy of the object in its own script
// engine: the envelope up to the arguments is made once per command, so a call without arguments sends
// a string made once, and one with plain arguments costs one JSON pass over them. Every answer comes back
// as JSON text of [true, VALUE] or [false, ERROR], read with one JSON pass; a refusal by the native side
// rejects the engine's promise with an error, whose message the page gets.
constexpr std::string_view kWebKitTemplate = R"js((function () {
'use strict';
var handlers = window.webkit && window.webkit.messageHandlers;
var handler = handlers && handlers.@HANDLER@;
if (!handler) return;
var post = handler.postMessage.bind(handler);
var token = @TOKEN@;
@COMMON@
var head = '{"token":' + stringify(token) + ',"command":';
// Per command name: the envelope up to its arguments, and the whole envelope of a call without them.
// A page may call with any name: the first 64 are kept, others are made at each call.
var starts = Object.create(null), empties = Object.create(null), kept = 0;
function start(command) {
  var text = starts[command];
  if (text !== undefined) return text;
  text = head + stringify(command) + ',"args":';
  if (kept < 64) {
    starts[command] = text;
    empties[command] = text + '{}}';
    kept++;
  }
  return text;
}
function answered(text) {
  var answer = parse(text);
  if (answer[0] === true) return answer[1];
  throw answer[1];
}
function failed(e) {
  throw (e && typeof e.message === 'string') ? e.message : e;
}
Object.defineProperty(window, '__morvaneInvoke', {
  value: function (command, args) {
    var name = String(command), message;
    if (args === undefined) {
      message = empties[name];
      if (message === undefined) message = start(name) + '{}}';
    } else if (plain(args)) {
      message = start(name) + stringify(args) + '}';
    } else {
      var refused = unsendable(name, args);
      if (refused !== null) return rejected(refused);
      message = { token: token, command: name, args: args };
    }
    var sent;
    try {
      sent = post(message);
    } catch (e) {
      return rejected(messageOf(e));
    }
    return sent.then(answered, failed);
  },
  writable: false, configurable: false, enumerable: false
});
})();
)js";

// The channel, the token and the built-ins used are captured at document creation, before any script of
// the page runs, so a page that later replaces them cannot redirect the calls of the page API.
//
// Answers come back as messages naming the call's number. The calls waiting for one are kept in a table
// indexed by the number's low bits (the table doubles when a slot is still taken), so a call costs no
// closure of its own and no map entry: the promise's functions are taken by one shared executor.
constexpr std::string_view kWebView2Template = R"js((function () {
'use strict';
var channel = window.chrome && window.chrome.webview;
if (!channel) return;
var post = channel.postMessage.bind(channel);
var PromiseType = Promise;
var token = @TOKEN@;
@COMMON@
var noArgs = Object.freeze({});
var size = 64, ids = new Array(size), resolvers = new Array(size), rejecters = new Array(size);
var next = 1, takenResolve = null, takenReject = null;
function take(resolve, reject) {
  takenResolve = resolve;
  takenReject = reject;
}
// Doubles the table until every waiting call has a slot of its own (two waiting numbers can share the
// low bits of a larger table too, when one call has waited very long).
function grow() {
  for (var bigger = size * 2;; bigger *= 2) {
    var newIds = new Array(bigger), newResolvers = new Array(bigger), newRejecters = new Array(bigger);
    var clash = false;
    for (var i = 0; i < size && !clash; i++) {
      if (ids[i] === undefined) continue;
      var slot = ids[i] & (bigger - 1);
      clash = newIds[slot] !== undefined;
      newIds[slot] = ids[i];
      newResolvers[slot] = resolvers[i];
      newRejecters[slot] = rejecters[i];
    }
    if (clash) continue;
    size = bigger;
    ids = newIds;
    resolvers = newResolvers;
    rejecters = newRejecters;
    return;
  }
}
function settle(id, ok, value) {
  var slot = id & (size - 1);
  if (ids[slot] !== id) return;
  var settleWith = ok ? resolvers[slot] : rejecters[slot];
  ids[slot] = resolvers[slot] = rejecters[slot] = undefined;
  settleWith(value);
}
channel.addEventListener('message', function (event) {
  var data = event.data;
  if (!data || typeof data !== 'object' || typeof data.morvaneReply !== 'number') return;
  if (data.ok) settle(data.morvaneReply, true, data.value); else settle(data.morvaneReply, false, data.error);
});
Object.defineProperty(window, '__morvaneInvoke', {
  value: function (command, args) {
    var name = String(command);
    if (args === undefined) {
      args = noArgs;
    } else if (!plain(args)) {
      var refused = unsendable(name, args);
      if (refused !== null) return rejected(refused);
    }
    var id = next++;
    if (next > 0x3fffffff) next = 1;
    while (ids[id & (size - 1)] !== undefined) grow();
    var promise = new PromiseType(take);
    var slot = id & (size - 1);
    ids[slot] = id;
    resolvers[slot] = takenResolve;
    rejecters[slot] = takenReject;
    takenResolve = takenReject = null;
    try {
      post({ token: token, id: id, command: name, args: args });
    } catch (e) {
      settle(id, false, messageOf(e));
    }
    return promise;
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
  replace("@COMMON@", kCommon);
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
