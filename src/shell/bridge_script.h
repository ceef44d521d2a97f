// The page side of the bridge that both shells inject: the check that refuses, before anything is sent,
// arguments the web engine cannot carry to native code.
#pragma once

#include <string_view>

namespace morvane::shell {

// A script function `unsendable(command, args)` for a bridge script: null when `args` can be sent,
// otherwise the refusal text, naming the first argument key that holds a BigInt, a function or a symbol
// (at any depth), or that the engine cannot copy (a DOM node, a cycle the engine refuses).
// `clone` must be in scope: the page's structuredClone, or null.
std::string_view unsendable_function();

}  // namespace morvane::shell
