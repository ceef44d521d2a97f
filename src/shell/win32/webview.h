// WebView2 for the Windows shell. The loader is taken from the application folder at run time (never
// linked); one environment, and so one browser process, is shared by every window; each window gets one
// web view filling its client area once the environment exists. The packaged pages are served on the
// shell's own origin, and the page bridge runs over the web view's message channel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_config.h"
#include "shell/shell.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/win32_window.h"

namespace morvane::shell::win32 {

// The shell's own origin: a fixed host name whose every request the shell answers itself from the
// packaged pages, so they never reach the network.
inline constexpr std::string_view kPackagedOrigin = kWindowsPackagedOrigin;

// The browser arguments of the shared environment: media start without a gesture (the music of the
// hidden audio window), and a page that is never shown keeps its timers and renderer at full pace.
inline constexpr std::string_view kBrowserArguments =
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows "
    "--disable-features=CalculateNativeWinOcclusion";

// Where a player gets the runtime.
inline constexpr char kRuntimeDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Why the engine could not start: the text for the standard error and the log, and whether the cause is a
// runtime that is missing or unusable, which the player can put right by installing it.
struct StartFailure {
  std::string text;
  bool runtime_missing = false;
};

class WebViewEngine {
 public:
  // `on_call` is the shell's handler and outlives the engine. `on_failure` hears, on the main thread,
  // that the environment could not be created after all: no window can show a page.
  WebViewEngine(const ShellConfig& config, MainThread& main, const CallHandler& on_call,
                std::function<void(std::string)> on_failure);
  ~WebViewEngine();
  WebViewEngine(const WebViewEngine&) = delete;
  WebViewEngine& operator=(const WebViewEngine&) = delete;

  // Main thread, once, before any window: loads the loader, checks that a runtime is installed and
  // starts creating the shared environment.
  std::optional<StartFailure> start();

  // Main thread: gives `window` a web view showing the packaged page of `spec`, created as soon as the
  // environment exists; the hooks let the window size, focus and script it.
  ContentHooks attach(Win32ShellWindow& window, const WindowSpec& spec);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace morvane::shell::win32
