// The page API script: run at the start of every page of the game window, it defines the
// window.__MORVANE_* functions, each forwarding to one native command through the shell's invoke
// function window.__morvaneInvoke(command, args), which returns a promise.
#pragma once

#include <string_view>

namespace morvane::bridge {

// The script's text (page_api.js, embedded at build time).
std::string_view page_api_script();

}  // namespace morvane::bridge
