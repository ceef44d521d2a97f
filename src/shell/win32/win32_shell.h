// The Win32 + WebView2 shell: the message loop on the main thread, windows on plain HWNDs each hosting
// one web view, the packaged pages served on the shell's own origin, and the page bridge that hands page
// calls to one call handler and carries answers back on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/main_thread.h"
#include "shell/win32/webview.h"
#include "shell/win32/win32_window.h"

namespace morvane::shell::win32 {

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(ShellConfig config);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  void set_call_handler(CallHandler handler) override;
  void set_event_handler(EventHandler handler) override;
  // Binds the main thread, sets DPI awareness and COM, loads the WebView2 loader and starts creating the
  // shared environment (its browser process), so that it comes up during the presence step. A failure
  // is reported by run().
  void prepare() override;

  // No installed WebView2 runtime (or no loader beside the executable) gives !ok with a text that tells
  // the player to install the runtime.
  RunResult run(const SetupStep& setup) override;

  CreateWindowResult create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  void request_exit(int status) override;
  bool post_to_main_thread(std::function<void()> job) override { return main_thread_.post(std::move(job)); }

  MainThread& main_thread() { return main_thread_; }

 private:
  void destroy_windows();
  void start_engine();  // once

  ShellConfig config_;
  MainThread main_thread_;
  CallHandler on_call_;
  EventHandler on_event_;
  std::unique_ptr<WebViewEngine> engine_;
  StartState start_ = StartState::kNotStarted;
  StartFailure start_failure_;  // when start_ is kFailed

  std::mutex windows_mutex_;
  std::vector<std::unique_ptr<Win32ShellWindow>> windows_;

  std::mutex exit_mutex_;
  bool exit_requested_ = false;
  int exit_status_ = 0;
  std::optional<std::string> late_failure_;  // the environment failed once the loop ran
};

// Shows a start failure in a message box when the process has no error stream to write it to (a GUI
// program started from the desktop); with an error stream (a console, a pipe, a file: tests) it does
// nothing, and the caller's line on the error stream (and in the log) is the report. A missing runtime is
// told in plain words, with the offer to open its download page.
void show_start_failure(const StartFailure& failure);

}  // namespace morvane::shell::win32
