/*
 * Creates and runs one native top-level window, turning logical sizes and window states into Win32
 * calls. After creation, messages reach the object through a pointer stored on the HWND, and the
 * handler passes them on as window events or content hooks. Public operations go through the base
 * class's read and act helpers, so their bodies can use the HWND directly. Full screen, a hidden
 * window and a pending maximise share a few state fields: what cannot be applied now is stored and
 * takes effect when the window is shown or leaves full screen. Destroying ends the content first,
 * then the HWND, while the object itself remains.
 */
#include "shell/win32/win32_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/app_config.h"
#include "platform/win32/text.h"
#include "shell/win32/dpi.h"

namespace morvane::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"MorvaneWindow";
constexpr Size kDefaultInnerSize{800, 600};
constexpr DWORD kUndecoratedStyle = WS_POPUP | WS_CLIPCHILDREN;

// Runs for each window created. From the second window on, registration fails with
// ERROR_CLASS_ALREADY_EXISTS, which counts as success because the class is already usable.
bool register_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its object is known
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The splash's colour until the web view paints; the class keeps the brush for the process's life.
  wc.hbrBackground =
      CreateSolidBrush(RGB(kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue));
  // The executable's first icon group (resource id 1), when there is one.
  wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Logical units are 1/96 inch: 800 at 144 DPI gives 800 * 144 / 96 = 1200 pixels. The clamp turns
// a zero size into 1 pixel and keeps large values within the signed 16-bit range.
int physical(std::uint32_t logical, UINT dpi) {
  double value = std::round(static_cast<double>(logical) * dpi / 96.0);
  return static_cast<int>(std::clamp(value, 1.0, 32767.0));
}

// Falls back to the primary screen's size when the query fails, with the work area equal to the
// whole screen, so callers need no error path.
MONITORINFO monitor_of(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
    info.rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    info.rcWork = info.rcMonitor;
  }
  return info;
}

int width(const RECT& r) {
  return r.right - r.left;
}
int height(const RECT& r) {
  return r.bottom - r.top;
}

}  // namespace

// A window counts as offscreen only when it is both hidden and kept out of the taskbar. One that
// is merely hidden can still be shown later; for an offscreen one, show, placement, focus and
// full-screen requests return false, while set_inner_size still works.
Win32ShellWindow::Win32ShellWindow(MainThread& main, const WindowSpec& spec)
    : ShellWindow(main, spec.label),
      minimum_size_(spec.minimum_size),
      resizable_(spec.resizable),
      decorations_(spec.decorations),
      offscreen_(!spec.visible && spec.skip_taskbar) {}

// On failure the half-built object is simply released: hwnd_ is still null, so its destructor has
// nothing to destroy.
std::unique_ptr<Win32ShellWindow> Win32ShellWindow::create(
    MainThread& main, const WindowSpec& spec, std::function<void(Win32ShellWindow&, WindowEvent)> on_event,
    std::string& error) {
  if (!main.is_current()) {
    error = "windows are created on the main thread";
    return nullptr;
  }
  if (!register_class()) {
    error = "cannot register the window class: " + win32_error_text(GetLastError());
    return nullptr;
  }
  std::unique_ptr<Win32ShellWindow> window(new Win32ShellWindow(main, spec));
  window->on_event_ = std::move(on_event);
  // A window kept out of the taskbar is a tool window: it has no taskbar button and no Alt+Tab entry.
  window->ex_style_ = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  // Neither windowed style contains WS_VISIBLE, so the window stays hidden until its size and
  // full-screen state are settled. Messages sent during this call go to DefWindowProcW, since the
  // class still names it.
  HWND hwnd = CreateWindowExW(window->ex_style_, kClassName, widen(spec.title).c_str(),
                              window->windowed_style(), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    error = "cannot create window " + spec.label + ": " + win32_error_text(GetLastError());
    return nullptr;
  }
  // hwnd_ and the user-data pointer are set before the procedure is swapped in. The procedure
  // needs both to recognise its window, and the sizing that follows already sends messages through
  // it.
  window->hwnd_ = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32ShellWindow::procedure));
  // The size is set once the window exists, at the DPI of the monitor it was placed on.
  window->resize_client(spec.inner_size.value_or(kDefaultInnerSize));
  if (spec.fullscreen) window->enter_fullscreen();
  // Shown last, so the user doesn't see the window at its default size first.
  if (spec.visible) {
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
  }
  return window;
}

// DestroyWindow works only on the thread that created the window, hence the thread check.
Win32ShellWindow::~Win32ShellWindow() {
  if (hwnd_ && main_.is_current()) destroy();
}

// May be called repeatedly: the close message, the shell's shutdown and the destructor can all
// reach it, and those after the first find hwnd_ null and return.
void Win32ShellWindow::destroy() {
  if (!hwnd_) return;
  HWND hwnd = hwnd_;
  // The content (the web view's controller) is closed while its parent still exists.
  if (hooks_.on_destroying) hooks_.on_destroying();
  DestroyWindow(hwnd);  // WM_DESTROY clears hwnd_
  hwnd_ = nullptr;
}

LRESULT CALLBACK Win32ShellWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<Win32ShellWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive after WM_DESTROY has cleared the pointer, such as WM_NCDESTROY, take the
  // default path and no longer touch the object.
  if (!window || window->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle(message, wparam, lparam);
}

LRESULT Win32ShellWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Copied up front because an event handler may destroy the window, which clears hwnd_, before
  // DefWindowProcW at the end needs the handle.
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_CLOSE:
      if (on_event_) on_event_(*this, WindowEvent::kCloseRequested);
      // Only the native window goes here; the object stays with its owner and alive() turns false.
      // Returning 0 keeps DefWindowProcW from destroying the window a second time.
      destroy();  // the close goes ahead
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
    case WM_ACTIVATE:
      if (on_event_)
        on_event_(*this, LOWORD(wparam) == WA_INACTIVE ? WindowEvent::kFocusLost : WindowEvent::kFocusGained);
      // The default handling of WM_ACTIVATE sets the keyboard focus on this window, which leads to
      // WM_SETFOCUS below and from there to the content.
      break;
    case WM_SETFOCUS:
      // The top-level window passes the keyboard focus on to its content.
      if (hooks_.on_focus) {
        hooks_.on_focus();
        return 0;
      }
      break;
    case WM_SIZE: {
      // A minimised window's content stops drawing; it comes back with the window.
      const bool minimised = wparam == SIZE_MINIMIZED;
      // WM_SIZE also arrives for ordinary resizes, so the content hears about visibility only when
      // the minimised state changes.
      if (minimised != minimised_) {
        minimised_ = minimised;
        if (hooks_.on_visible) hooks_.on_visible(!minimised);
      }
      // A minimised window reports an empty client area, so the content keeps its last size
      // instead of shrinking to nothing.
      if (!minimised && hooks_.on_resized) hooks_.on_resized();
      break;
    }
    case WM_MOVE:
      if (hooks_.on_moved) hooks_.on_moved();
      break;
    case WM_GETMINMAXINFO:
      fill_min_max(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED: {
      // Per-monitor awareness: the system proposes the rectangle that keeps the logical size.
      const RECT* proposed = reinterpret_cast<const RECT*>(lparam);
      // A full-screen window covers its monitor in pixels and has no logical size to keep, so the
      // proposal is not applied.
      if (!fullscreen_) {
        SetWindowPos(hwnd, nullptr, proposed->left, proposed->top, width(*proposed), height(*proposed),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Turns the logical minimum into an outer size in pixels. For example, a minimum width of 1280 on
// a 1920-pixel monitor at 192 DPI is first cut to 1920 * 96 / 192 = 960 logical, which is 1920
// pixels of client width before the frame is added.
void Win32ShellWindow::fill_min_max(MINMAXINFO& info) {
  // The minimum applies to the decorated window only, and never exceeds the monitor's logical size.
  if (!minimum_size_ || !decorations_ || fullscreen_) return;
  UINT dpi = window_dpi(hwnd_);
  MONITORINFO monitor = monitor_of(hwnd_);
  auto monitor_logical = [dpi](int px) { return static_cast<std::uint32_t>(std::max(0, px) * 96 / dpi); };
  std::uint32_t min_width = std::min(minimum_size_->width, monitor_logical(width(monitor.rcMonitor)));
  std::uint32_t min_height = std::min(minimum_size_->height, monitor_logical(height(monitor.rcMonitor)));
  RECT client{0, 0, physical(min_width, dpi), physical(min_height, dpi)};
  RECT frame = frame_for_client(client, windowed_style(), ex_style_, dpi);
  // The system has already filled in its own minimum; this only raises it.
  info.ptMinTrackSize.x = std::max<LONG>(info.ptMinTrackSize.x, width(frame));
  info.ptMinTrackSize.y = std::max<LONG>(info.ptMinTrackSize.y, height(frame));
}

// Also used to compute frame sizes, so the outer rectangle always matches the style the window has
// or will get back after full screen.
DWORD Win32ShellWindow::windowed_style() const {
  if (!decorations_) return kUndecoratedStyle;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!resizable_) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// Win32 caches frame data, so a style change shows fully only after a SetWindowPos with
// SWP_FRAMECHANGED. Each caller makes that call afterwards.
void Win32ShellWindow::apply_style(DWORD style) {
  // Visibility and the maximised/minimised state are kept; the frame is recomputed at once.
  auto current = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  DWORD kept = current & (WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
  SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(style | kept));
}

// While the window is full screen, maximised or minimised, its actual rectangle is not the
// windowed one, so the stored normal position is used. With a 40-pixel taskbar at the top of the
// monitor, a stored top of 100 becomes 140 on screen; place() does the reverse.
RECT Win32ShellWindow::placed_rect() {
  if (fullscreen_ || IsZoomed(hwnd_) || IsIconic(hwnd_)) {
    WINDOWPLACEMENT placement = windowed_placement_;
    if (!fullscreen_) {
      placement.length = sizeof(placement);
      GetWindowPlacement(hwnd_, &placement);
    }
    // The normal position is in workspace coordinates: relative to the monitor's work area.
    MONITORINFO monitor = monitor_of(hwnd_);
    RECT rect = placement.rcNormalPosition;
    OffsetRect(&rect, monitor.rcWork.left - monitor.rcMonitor.left,
               monitor.rcWork.top - monitor.rcMonitor.top);
    return rect;
  }
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  return rect;
}

void Win32ShellWindow::place(const RECT& rect) {
  if (fullscreen_ || IsZoomed(hwnd_) || IsIconic(hwnd_)) {
    MONITORINFO monitor = monitor_of(hwnd_);
    RECT normal = rect;
    OffsetRect(&normal, monitor.rcMonitor.left - monitor.rcWork.left,
               monitor.rcMonitor.top - monitor.rcWork.top);
    if (fullscreen_) {
      // Only the saved placement changes; leave_fullscreen applies it later.
      windowed_placement_.rcNormalPosition = normal;
      return;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(hwnd_, &placement);
    placement.rcNormalPosition = normal;
    // SetWindowPlacement also applies a show command, and without SW_HIDE it would make a hidden
    // window appear.
    if (!IsWindowVisible(hwnd_)) placement.showCmd = SW_HIDE;
    SetWindowPlacement(hwnd_, &placement);
    return;
  }
  SetWindowPos(hwnd_, nullptr, rect.left, rect.top, width(rect), height(rect), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Keeps the top-left corner of the windowed rectangle and changes only its extent. In a maximised,
// minimised or full-screen window the new size waits in the normal position until the window is
// restored.
bool Win32ShellWindow::resize_client(Size logical) {
  UINT dpi = window_dpi(hwnd_);
  RECT client{0, 0, physical(logical.width, dpi), physical(logical.height, dpi)};
  RECT frame = frame_for_client(client, windowed_style(), ex_style_, dpi);
  RECT rect = placed_rect();
  place(RECT{rect.left, rect.top, rect.left + width(frame), rect.top + height(frame)});
  return true;
}

bool Win32ShellWindow::enter_fullscreen() {
  if (fullscreen_) return true;
  windowed_placement_ = WINDOWPLACEMENT{};
  windowed_placement_.length = sizeof(windowed_placement_);
  // Saved before anything is changed, so a failure here leaves the window in its windowed state.
  if (!GetWindowPlacement(hwnd_, &windowed_placement_)) return false;
  bool visible = IsWindowVisible(hwnd_) != 0;
  if (IsZoomed(hwnd_)) {
    // The maximised state comes back with the placement when full screen ends.
    SetWindowLongPtrW(hwnd_, GWL_STYLE,
                      GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MAXIMIZE));
  }
  // Set before the style and position change, because those calls send messages at once: the
  // minimum size must already be off when the window is stretched over the monitor.
  fullscreen_ = true;
  // A hidden window's pending maximise lives in maximize_on_show_, so it is carried into the
  // placement that leave_fullscreen will use.
  if (!visible) windowed_placement_.showCmd = maximize_on_show_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  // A borderless popup covering the whole monitor the window is on (the taskbar included).
  MONITORINFO monitor = monitor_of(hwnd_);
  apply_style(WS_POPUP | WS_CLIPCHILDREN);
  SetWindowPos(hwnd_, HWND_TOP, monitor.rcMonitor.left, monitor.rcMonitor.top, width(monitor.rcMonitor),
               height(monitor.rcMonitor), SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  return true;
}

// The reverse of enter_fullscreen: windowed style first, then the saved placement, then a frame
// refresh. The style comes from the current fields, so a decoration change made during full screen
// takes effect here.
bool Win32ShellWindow::leave_fullscreen() {
  if (!fullscreen_) return true;
  fullscreen_ = false;
  apply_style(windowed_style());
  WINDOWPLACEMENT placement = windowed_placement_;
  placement.length = sizeof(placement);
  // Applying the saved show command would reveal a hidden window, so a maximise goes back into
  // maximize_on_show_ for show() to use.
  if (!IsWindowVisible(hwnd_)) {
    maximize_on_show_ = placement.showCmd == SW_SHOWMAXIMIZED;
    placement.showCmd = SW_HIDE;
  }
  SetWindowPlacement(hwnd_, &placement);
  SetWindowPos(
      hwnd_, nullptr, 0, 0, 0, 0,
      SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  return true;
}

// 1.0 at 96 DPI, 1.5 at 144 DPI.
std::optional<double> Win32ShellWindow::scale_factor() {
  return read([this]() -> std::optional<double> { return static_cast<double>(window_dpi(hwnd_)) / 96.0; });
}

// Physical pixels of the whole monitor, including the area under the taskbar.
std::optional<Size> Win32ShellWindow::monitor_size() {
  return read([this]() -> std::optional<Size> {
    RECT rect = monitor_of(hwnd_).rcMonitor;
    return Size{static_cast<std::uint32_t>(std::max(0, width(rect))),
                static_cast<std::uint32_t>(std::max(0, height(rect)))};
  });
}

// Answers in physical pixels, whereas set_inner_size takes logical units: at 144 DPI, asking for
// 800 by 600 normally reads back as 1200 by 900.
std::optional<Size> Win32ShellWindow::inner_size() {
  return read([this]() -> std::optional<Size> {
    RECT client{};
    if (!GetClientRect(hwnd_, &client)) return std::nullopt;
    return Size{static_cast<std::uint32_t>(std::max(0, width(client))),
                static_cast<std::uint32_t>(std::max(0, height(client)))};
  });
}

std::optional<bool> Win32ShellWindow::is_fullscreen() {
  return read([this]() -> std::optional<bool> { return fullscreen_; });
}

bool Win32ShellWindow::set_inner_size(Size logical) {
  return act([this, logical] { return resize_client(logical); });
}

bool Win32ShellWindow::center() {
  return act([this] {
    if (offscreen_) return false;
    // The windowed rectangle is centred in the work area of its monitor, its top-left kept on it.
    RECT work = monitor_of(hwnd_).rcWork;
    RECT rect = placed_rect();
    // An 800 by 600 window in a 1920 by 1040 work area at the origin lands at 560, 220. One 2000
    // wide would get -40, which the maximum raises to 0.
    int x = std::max(work.left, work.left + (width(work) - width(rect)) / 2);
    int y = std::max(work.top, work.top + (height(work) - height(rect)) / 2);
    place(RECT{x, y, x + width(rect), y + height(rect)});
    return true;
  });
}

// Takes one of three routes: full screen records the wish in the saved placement, a visible window
// is maximised now, and a hidden one waits for show(), since SW_MAXIMIZE would reveal it.
bool Win32ShellWindow::maximize() {
  return act([this] {
    if (offscreen_) return false;
    if (fullscreen_) {
      windowed_placement_.showCmd = SW_SHOWMAXIMIZED;
    } else if (IsWindowVisible(hwnd_)) {
      ShowWindow(hwnd_, SW_MAXIMIZE);
    } else {
      maximize_on_show_ = true;
    }
    return true;
  });
}

bool Win32ShellWindow::unmaximize() {
  return act([this] {
    if (offscreen_) return false;
    // Cleared in every state, so that a maximise requested while hidden does not resurface at the
    // next show().
    maximize_on_show_ = false;
    if (fullscreen_) {
      windowed_placement_.showCmd = SW_SHOWNORMAL;
    } else if (IsZoomed(hwnd_)) {
      ShowWindow(hwnd_, SW_RESTORE);
    }
    return true;
  });
}

bool Win32ShellWindow::show() {
  return act([this] {
    if (offscreen_) return false;  // a window that is never shown stays so
    if (!IsWindowVisible(hwnd_)) {
      // In full screen a plain show is used, because maximising would disturb the monitor-covering
      // rectangle; the pending maximise is already in the saved placement.
      ShowWindow(hwnd_, maximize_on_show_ && !fullscreen_ ? SW_SHOWMAXIMIZED : SW_SHOW);
      maximize_on_show_ = false;
    }
    return true;
  });
}

bool Win32ShellWindow::set_decorations(bool on) {
  return act([this, on] {
    if (offscreen_) return false;
    if (decorations_ == on) return true;
    decorations_ = on;
    if (fullscreen_) return true;  // applies when full screen ends
    // The client area keeps its place and size; the frame grows or shrinks around it.
    bool zoomed = IsZoomed(hwnd_) != 0;
    RECT client{};
    GetClientRect(hwnd_, &client);
    // Two points are mapped, the rectangle's top-left and bottom-right corners, giving the client
    // area in screen coordinates from which the new outer frame is computed.
    MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    apply_style(windowed_style());
    // A maximised window keeps its outer rectangle and only has its frame recalculated.
    if (zoomed) {
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return true;
    }
    RECT frame = frame_for_client(client, windowed_style(), ex_style_, window_dpi(hwnd_));
    SetWindowPos(hwnd_, nullptr, frame.left, frame.top, width(frame), height(frame),
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  });
}

bool Win32ShellWindow::set_fullscreen(bool on) {
  return act([this, on] {
    if (offscreen_) return false;
    return on ? enter_fullscreen() : leave_fullscreen();
  });
}

bool Win32ShellWindow::focus() {
  return act([this] {
    if (offscreen_) return false;
    // Asking again for the foreground while already there would only repeat the activation.
    if (GetForegroundWindow() != hwnd_) SetForegroundWindow(hwnd_);
    // With content attached the focus goes straight to it; otherwise the window itself takes it.
    if (hooks_.on_focus) {
      hooks_.on_focus();
    } else {
      SetFocus(hwnd_);
    }
    return true;
  });
}

bool Win32ShellWindow::bring_to_front() {
  return act([this] {
    if (offscreen_) return false;
    // SW_RESTORE brings a minimised window back to what it was (full screen stays full screen, a maximised
    // window maximised); the second copy allowed us the foreground before it asked.
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
    if (hooks_.on_focus) {
      hooks_.on_focus();
    } else {
      SetFocus(hwnd_);
    }
    return true;
  });
}

// A script that arrives before any content is attached is dropped, not queued.
void Win32ShellWindow::run_script(const std::string& script) {
  if (hooks_.run_script) hooks_.run_script(script);
}

NativeHandle Win32ShellWindow::native_handle() {
  auto handle = main_.call([this]() -> NativeHandle {
    // Checked inside the job, on the main thread, because the window may be destroyed between the
    // request and the moment the job runs.
    if (!alive()) return HandleError{"the window no longer exists"};
    return Win32Handle{static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(hwnd_))};
  });
  if (!handle) return HandleError{"the event loop has ended"};
  return *handle;
}

}  // namespace morvane::shell::win32
