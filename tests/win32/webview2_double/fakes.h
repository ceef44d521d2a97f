// The double's fake objects, as the loader functions hand them out.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <string>

#include <nlohmann/json.hpp>

namespace wv2_double {

// A new environment of the runtime `version`, with one reference for the caller.
ICoreWebView2Environment* make_environment(const std::wstring& version);

// Carries out one stimulus of the case (on the UI thread): a page message, a page's navigation, a resource
// request, a web process failure or the browser process's end, a permission request, a window moved,
// minimised, restored or closed, the release of a view held back, or a mark in the log.
void run_command(const nlohmann::json& command);

}  // namespace wv2_double
