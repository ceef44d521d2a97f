#include "shell/win32/win32_shell.h"

#include <objbase.h>
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>
#include <utility>

#include "base/app_config.h"
#include "base/debug_log.h"
#include "platform/win32/text.h"
#include "shell/win32/dpi.h"
#include "shell/win32/webview.h"

namespace morvane::shell::win32 {

void show_start_failure(const StartFailure& failure) {
  HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  if (error_stream && error_stream != INVALID_HANDLE_VALUE && GetFileType(error_stream) != FILE_TYPE_UNKNOWN)
    return;
  const std::wstring title = widen(kProductName);
  if (failure.runtime_missing) {
    const std::string product(kProductName);
    std::wstring message = widen(product +
                                 " needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
                                 "computer.\n\nInstall it from Microsoft's download page, then start " +
                                 product + " again.\n\nOpen the download page now?");
    int answer =
        MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND);
    if (answer == IDYES)
      ShellExecuteW(nullptr, L"open", widen(kRuntimeDownloadPage).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  std::wstring message = widen("error while running " + std::string(kProductName) + ": " + failure.text);
  MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

Win32Shell::Win32Shell(ShellConfig config) : config_(std::move(config)) {}

Win32Shell::~Win32Shell() = default;

void Win32Shell::set_call_handler(CallHandler handler) {
  on_call_ = std::move(handler);
}
void Win32Shell::set_event_handler(EventHandler handler) {
  on_event_ = std::move(handler);
}

void Win32Shell::prepare() {
  start_engine();
}

void Win32Shell::start_engine() {
  if (start_ != StartState::kNotStarted) return;
  start_ = StartState::kStarted;
  auto fail = [this](std::string text) {
    start_ = StartState::kFailed;
    start_failure_ = StartFailure{std::move(text)};
  };
  // Per-monitor awareness before the first window of the process (the queue's message-only one too): a
  // thread that has made a window can no longer change it. The manifest declares none.
  make_process_dpi_aware();
  if (!main_thread_.bind_to_current_thread())
    return fail("cannot create the main thread's message window: " + win32_error_text(GetLastError()));
  // The web views are COM objects of this single-threaded apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return fail("cannot initialise COM: " + win32_error_text(static_cast<std::uint32_t>(com)));

  // An environment that fails after the start ends the run like a failed start.
  engine_ = std::make_unique<WebViewEngine>(config_, main_thread_, on_call_, [this](std::string failure) {
    {
      std::lock_guard lock(exit_mutex_);
      if (!late_failure_) late_failure_ = std::move(failure);
    }
    PostQuitMessage(0);
  });
  if (auto failure = engine_->start()) {
    engine_.reset();
    start_ = StartState::kFailed;
    start_failure_ = std::move(*failure);
  }
}

RunResult Win32Shell::run(const SetupStep& setup) {
  auto fail = [](StartFailure failure) {
    show_start_failure(failure);
    return RunResult{false, 101, std::move(failure.text)};
  };
  start_engine();
  if (start_ == StartState::kFailed) return fail(start_failure_);

  // The set-up step runs before the loop handles any message: nothing queued so far (a worker's post,
  // the environment's completion) is dispatched before the windows exist.
  if (auto failure = setup(*this)) {
    destroy_windows();
    return fail(StartFailure{"failed to set up the windows: " + *failure});
  }

  MSG message{};
  for (;;) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;  // WM_QUIT, or an invalid call
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  main_thread_.end();
  std::unique_lock lock(exit_mutex_);
  if (late_failure_) {
    std::string failure = *late_failure_;
    lock.unlock();
    destroy_windows();
    return fail(StartFailure{std::move(failure)});
  }
  const int status = exit_status_;
  lock.unlock();
  // Each window closes its web view before it goes.
  destroy_windows();
  return RunResult{true, status, {}};
}

void Win32Shell::destroy_windows() {
  // Destroying a window sends its events (focus lost) to the handler, which may look windows up.
  std::vector<Win32ShellWindow*> windows;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& window : windows_) windows.push_back(window.get());
  }
  for (Win32ShellWindow* window : windows) window->destroy();
}

CreateWindowResult Win32Shell::create_window(const WindowSpec& spec) {
  if (!main_thread_.is_current() || !engine_) return {nullptr, "windows are created on the main thread"};
  if (spec.label.empty()) return {nullptr, "a window needs a label"};
  if (window(spec.label)) return {nullptr, "a window labelled " + spec.label + " already exists"};

  std::string error;
  auto on_event = [this](Win32ShellWindow& window, WindowEvent event) {
    if (on_event_) on_event_(window, event);
  };
  std::unique_ptr<Win32ShellWindow> created = Win32ShellWindow::create(main_thread_, spec, on_event, error);
  if (!created) return {nullptr, error};
  Win32ShellWindow* window = created.get();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(created));
  }
  window->set_content(engine_->attach(*window, spec));
  return {window, {}};
}

Window* Win32Shell::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

void Win32Shell::request_exit(int status) {
  {
    std::lock_guard lock(exit_mutex_);
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_status_ = status;
  }
  if (main_thread_.post([] { PostQuitMessage(0); })) return;
  // When the loop has already ended the process is on its way out with the status it ended with.
  if (main_thread_.ended()) return;
  // The loop is there but cannot be reached: the windows are cleaned up where that is allowed (on
  // their own thread) and the process ends now with the requested status.
  write_debug_line(
      "shell: the exit request could not reach the event loop; the process ends now with status " +
      std::to_string(status));
  if (main_thread_.is_current()) destroy_windows();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace morvane::shell::win32
