// The answer to one page call, as the command bridge gives it and every shell carries it back: a JSON
// value, or an error string that rejects the page's promise. No other module is needed to use it.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace morvane::bridge {

struct Reply {
  bool ok = true;
  nlohmann::json value;  // when ok
  std::string error;     // when !ok
};

// Thread-safe; the shell carries the answer to its main thread. Called exactly once per call.
using ReplyFn = std::function<void(Reply)>;

}  // namespace morvane::bridge
