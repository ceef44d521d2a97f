// The shell as the core sees it: windows hosting one web view each, and the application.
// Every operation can fail and says so in its return type. Operations called from a worker thread are
// carried to the main thread in the order issued; reads wait for their answer there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvane::platform {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// What a window's native handle is: a Win32 window, an X11 window (with the display it lives on),
// another kind (for example a Wayland surface), or a failure with the shell's reason.
struct Win32Handle {
  std::int64_t hwnd = 0;
};
struct X11Handle {
  unsigned long window = 0;
  std::string display;  // e.g. ":0"
};
struct OtherHandle {
  std::string kind;
};
struct HandleError {
  std::string reason;
};
using NativeHandle = std::variant<Win32Handle, X11Handle, OtherHandle, HandleError>;

// The reads of a window's state taken together; each empty when it failed.
struct WindowState {
  std::optional<bool> fullscreen;
  std::optional<Size> inner_size;    // physical px of the content area
  std::optional<Size> monitor_size;  // physical px of the whole current monitor
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual std::optional<double> scale_factor() = 0;  // physical px per logical px
  virtual std::optional<Size> monitor_size() = 0;    // physical px of the whole current monitor
  virtual std::optional<Size> inner_size() = 0;      // physical px of the content area
  virtual std::optional<bool> is_fullscreen() = 0;
  // The three reads above at one moment. A shell whose reads cross threads overrides it to make one
  // trip for all of them.
  virtual WindowState state() { return WindowState{is_fullscreen(), inner_size(), monitor_size()}; }
  virtual bool set_inner_size(Size logical) = 0;
  virtual bool center() = 0;
  virtual bool maximize() = 0;
  virtual bool unmaximize() = 0;
  virtual bool show() = 0;
  virtual bool set_decorations(bool on) = 0;
  virtual bool set_fullscreen(bool on) = 0;
  virtual bool focus() = 0;
  // Brings the window to the front for the user: restored when minimised (a full-screen window stays full
  // screen), raised and given the focus. Used when a second copy of the program is started.
  virtual bool bring_to_front() = 0;
  virtual bool eval(std::string script) = 0;  // fire and forget, in the window's page
  virtual NativeHandle native_handle() = 0;
};

// Attributes a window is created with.
struct WindowSpec {
  std::string label;
  std::string page;  // packaged page, e.g. "index.html"
  std::string title;
  std::optional<Size> inner_size;    // logical px; nullopt: the shell's default
  std::optional<Size> minimum_size;  // logical px
  bool resizable = true;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool skip_taskbar = false;
  bool page_api = false;  // inject the page API script at the start of every page (top frame)
};

// What happened to a window, as the window-event handler sees it.
enum class WindowEvent { kCloseRequested, kFocusGained, kFocusLost, kOther };

struct CreateWindowResult {
  Window* window = nullptr;  // owned by the App; nullptr on failure
  std::string error;
};

class App {
 public:
  virtual ~App() = default;
  virtual CreateWindowResult create_window(const WindowSpec& spec) = 0;
  virtual Window* window(std::string_view label) = 0;  // nullptr when there is none
  virtual void request_exit(int status) = 0;           // always queued to the event loop
};

}  // namespace morvane::platform
