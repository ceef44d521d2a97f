// One top-level Win32 window (a plain HWND). The content that fills its client area (the web view) is
// attached through hooks, so the window works without it. Every operation runs on the main thread;
// called from another thread it is carried there through the main-thread queue and, except eval, waits
// for its result.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/text.h"
#include "shell/shell_window.h"
#include "shell/win32/main_thread.h"

namespace morvane::shell::win32 {

// Text at the Win32 boundary, from the platform services below.
using platform::win32::narrow;
using platform::win32::widen;
using platform::win32::win32_error_text;

// What the window tells the content that fills it; all called on the main thread.
struct ContentHooks {
  std::function<void()> on_resized;                    // the client area changed: the content follows
  std::function<void()> on_focus;                      // the content takes the keyboard focus
  std::function<void(const std::string&)> run_script;  // runs a script in the content's page now
  std::function<void()> on_moved;                      // the window moved: pop-ups follow it
  std::function<void(bool)> on_visible;                // minimised (false) or back on screen (true)
  std::function<void()> on_destroying;                 // the window is about to go: the content ends first
};

class Win32ShellWindow final : public ShellWindow {
 public:
  // Main thread only: creates the native window as `spec` says (not its content); nullptr and `error`
  // set on failure. `on_event` hears the close request (the close goes ahead) and focus changes.
  static std::unique_ptr<Win32ShellWindow> create(
      MainThread& main, const WindowSpec& spec, std::function<void(Win32ShellWindow&, WindowEvent)> on_event,
      std::string& error);
  ~Win32ShellWindow() override;
  Win32ShellWindow(const Win32ShellWindow&) = delete;
  Win32ShellWindow& operator=(const Win32ShellWindow&) = delete;

  // Main thread only.
  void set_content(ContentHooks hooks) { hooks_ = std::move(hooks); }
  HWND hwnd() const { return hwnd_; }
  bool alive() const override { return hwnd_ != nullptr; }
  bool never_shown() const { return offscreen_; }
  void destroy();

  std::optional<double> scale_factor() override;
  std::optional<Size> monitor_size() override;
  std::optional<Size> inner_size() override;
  std::optional<bool> is_fullscreen() override;
  bool set_inner_size(Size logical) override;
  bool center() override;
  bool maximize() override;
  bool unmaximize() override;
  bool show() override;
  bool set_decorations(bool on) override;
  bool set_fullscreen(bool on) override;
  bool focus() override;
  bool bring_to_front() override;
  NativeHandle native_handle() override;

 private:
  Win32ShellWindow(MainThread& main, const WindowSpec& spec);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  DWORD windowed_style() const;
  void apply_style(DWORD style);
  RECT placed_rect();            // the window rectangle of the windowed state, screen coordinates
  void place(const RECT& rect);  // moves the windowed state there
  bool resize_client(Size logical);
  bool enter_fullscreen();
  bool leave_fullscreen();
  void fill_min_max(MINMAXINFO& info);

  void run_script(const std::string& script) override;

  std::optional<Size> minimum_size_;
  bool resizable_;
  bool decorations_;
  bool offscreen_;  // never shown and kept out of the taskbar (the audio window)
  DWORD ex_style_ = 0;
  HWND hwnd_ = nullptr;  // main thread; null once destroyed
  std::function<void(Win32ShellWindow&, WindowEvent)> on_event_;
  ContentHooks hooks_;
  bool fullscreen_ = false;
  bool maximize_on_show_ = false;
  bool minimised_ = false;
  WINDOWPLACEMENT windowed_placement_{};  // the windowed state while full screen
};

}  // namespace morvane::shell::win32
