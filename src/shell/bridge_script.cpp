#include "shell/bridge_script.h"

namespace morvane::shell {

std::string_view unsendable_function() {
  // JSON text cannot hold a BigInt, a function or a symbol: the engine drops such a value or fails the
  // whole message, so the call would arrive without the argument. The walk stops at depth 64 and at
  // objects already seen; what it cannot see, the trial copy finds.
  static constexpr std::string_view kFunction = R"js(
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
  return kFunction;
}

}  // namespace morvane::shell
