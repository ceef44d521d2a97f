#include "shell/gtk/gtk_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace morvane::shell::gtk {

std::optional<double> GtkShellWindow::scale_factor() {
  return read([this]() -> std::optional<double> { return static_cast<double>(scale()); });
}

std::optional<Size> GtkShellWindow::monitor_size() {
  return read([this]() -> std::optional<Size> {
    GdkMonitor* monitor = current_monitor();
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    int factor = gdk_monitor_get_scale_factor(monitor);
    return Size{static_cast<std::uint32_t>(std::max(0, geometry.width * factor)),
                static_cast<std::uint32_t>(std::max(0, geometry.height * factor))};
  });
}

std::optional<Size> GtkShellWindow::inner_size() {
  return read([this]() -> std::optional<Size> {
    int width = 0, height = 0;
    if (gtk_widget_get_mapped(GTK_WIDGET(view_))) {
      width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
      height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    } else {
      gtk_window_get_size(window(), &width, &height);
    }
    int factor = scale();
    return Size{static_cast<std::uint32_t>(std::max(0, width * factor)),
                static_cast<std::uint32_t>(std::max(0, height * factor))};
  });
}

std::optional<bool> GtkShellWindow::is_fullscreen() {
  return read([this]() -> std::optional<bool> {
    GdkWindow* gdk = gtk_widget_get_window(toplevel_);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

bool GtkShellWindow::set_inner_size(Size logical) {
  return act([this, logical] {
    int width = static_cast<int>(std::clamp<std::uint32_t>(logical.width, 1, 32767));
    int height = static_cast<int>(std::clamp<std::uint32_t>(logical.height, 1, 32767));
    pending_size_ = std::make_pair(width, height);
    gtk_window_resize(window(), width, height);
    return true;
  });
}

bool GtkShellWindow::center() {
  return act([this] {
    if (offscreen_) return false;
    GdkWindow* gdk = gtk_widget_get_window(toplevel_);
    if (!gdk || !gtk_widget_get_mapped(toplevel_)) {
      gtk_window_set_position(window(), GTK_WIN_POS_CENTER);
      return true;
    }
    // The window manager may still be busy with an earlier request (leaving full screen restores the
    // old place): the window is centred again as its new geometry arrives, for a short while.
    recenter_until_ = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    return move_to_centre();
  });
}

bool GtkShellWindow::maximize() {
  return act([this] {
    if (offscreen_) return false;
    gtk_window_maximize(window());
    return true;
  });
}

bool GtkShellWindow::unmaximize() {
  return act([this] {
    if (offscreen_) return false;
    gtk_window_unmaximize(window());
    return true;
  });
}

bool GtkShellWindow::show() {
  return act([this] {
    if (offscreen_) return false;  // a window that is never shown stays so
    gtk_widget_show(toplevel_);
    return true;
  });
}

bool GtkShellWindow::set_decorations(bool on) {
  return act([this, on] {
    if (offscreen_) return false;
    decorated_ = on;
    apply_minimum_size();
    gtk_window_set_decorated(window(), on ? TRUE : FALSE);
    return true;
  });
}

bool GtkShellWindow::set_fullscreen(bool on) {
  return act([this, on] {
    if (offscreen_) return false;
    fullscreen_ = on;
    // Before the request: the window manager sizes a full-screen window within its size hints.
    apply_minimum_size();
    if (on) {
      gtk_window_fullscreen(window());
    } else {
      gtk_window_unfullscreen(window());
    }
    return true;
  });
}

bool GtkShellWindow::focus() {
  return act([this] {
    if (offscreen_) return false;
    // Presenting an active window again would only ask the window manager for the same focus.
    if (!gtk_window_is_active(window())) gtk_window_present(window());
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return true;
  });
}

bool GtkShellWindow::bring_to_front() {
  return act([this] {
    if (offscreen_) return false;
    // Un-minimised first (full screen is a state of its own, which this keeps); then presented with the X
    // server's current time, so that a window manager with focus-stealing prevention sees a fresh request
    // rather than one of time 0.
    gtk_window_deiconify(window());
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(toplevel_);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      // The server's time comes back as a property change, which the window must select to hear.
      gdk_window_set_events(gdk,
                            static_cast<GdkEventMask>(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
      time = gdk_x11_get_server_time(gdk);
    }
#endif
    gtk_window_present_with_time(window(), time);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return true;
  });
}

void GtkShellWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

NativeHandle GtkShellWindow::native_handle() {
  auto handle = main_.call([this]() -> NativeHandle {
    if (!alive_) return HandleError{"the window no longer exists"};
    if (offscreen_) return OtherHandle{"never shown"};
    gtk_widget_realize(toplevel_);
    GdkWindow* gdk = gtk_widget_get_window(toplevel_);
    if (!gdk) return HandleError{"the window has no native window"};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(gdk)) {
      return X11Handle{static_cast<unsigned long>(gdk_x11_window_get_xid(gdk)),
                       gdk_display_get_name(gdk_window_get_display(gdk))};
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_WINDOW(gdk)) return OtherHandle{"wayland"};
#endif
    return OtherHandle{G_OBJECT_TYPE_NAME(gdk)};
  });
  if (!handle) return HandleError{"the event loop has ended"};
  return *handle;
}

void GtkShellWindow::attach(GtkWidget* toplevel, WebKitWebView* view,
                            std::function<void(WindowEvent)> on_event) {
  toplevel_ = toplevel;
  view_ = view;
  on_event_ = std::move(on_event);
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), this);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->emit(WindowEvent::kCloseRequested);
  return FALSE;  // the close goes ahead
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->emit(WindowEvent::kFocusGained);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->emit(WindowEvent::kFocusLost);
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  static_cast<GtkShellWindow*>(self)->configured(event->width, event->height);
  return FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->alive_ = false;
}

void GtkShellWindow::set_minimum_size(std::optional<Size> minimum, bool decorated, bool fullscreen) {
  minimum_ = minimum;
  decorated_ = decorated;
  fullscreen_ = fullscreen;
  apply_minimum_size();
}
// The configure event of the toplevel.
void GtkShellWindow::configured(int width, int height) {
  known_monitor_ = nullptr;  // the window may have moved to another monitor
  if (pending_size_ && pending_size_->first == width && pending_size_->second == height)
    pending_size_.reset();
  if (recenter_until_ != 0 && g_get_monotonic_time() < recenter_until_) {
    GdkWindow* gdk = gtk_widget_get_window(toplevel_);
    auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    // A full-screen or maximised window has its place from the window manager.
    if (!(state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED))) move_to_centre();
  } else {
    recenter_until_ = 0;
  }
}
GdkMonitor* GtkShellWindow::current_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(toplevel_);
  if (offscreen_) return gdk_display_get_primary_monitor(display);
  GdkWindow* gdk = gtk_widget_get_window(toplevel_);
  if (gdk) {
    // The display answers this with two X round trips; the answer holds until the window is
    // configured again, as long as that monitor is still there.
    if (known_monitor_) {
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == known_monitor_) return known_monitor_;
      }
    }
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk)) {
      known_monitor_ = monitor;
      return monitor;
    }
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The minimum content size holds for a decorated window out of full screen only, and never beyond the
// logical size of the window's monitor: a full-screen window covers exactly its monitor, and a
// window manager honours the hint even there.
void GtkShellWindow::apply_minimum_size() {
  if (!minimum_ || offscreen_) return;
  GdkGeometry hints{};
  GdkWindowHints mask = GdkWindowHints(0);
  if (decorated_ && !fullscreen_) {
    int width = static_cast<int>(std::min<std::uint32_t>(minimum_->width, 32767));
    int height = static_cast<int>(std::min<std::uint32_t>(minimum_->height, 32767));
    if (GdkMonitor* monitor = current_monitor()) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);  // logical px
      if (area.width > 0) width = std::min(width, area.width);
      if (area.height > 0) height = std::min(height, area.height);
    }
    hints.min_width = width;
    hints.min_height = height;
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(window(), nullptr, &hints, mask);
}

bool GtkShellWindow::move_to_centre() {
  GdkWindow* gdk = gtk_widget_get_window(toplevel_);
  GdkMonitor* monitor = current_monitor();
  if (!gdk || !monitor) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window(), &width, &height);
  if (pending_size_) std::tie(width, height) = *pending_size_;
  // The frame the window manager adds around the content area.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int extra_width = std::max(0, frame.width - gdk_window_get_width(gdk));
  int extra_height = std::max(0, frame.height - gdk_window_get_height(gdk));
  int x = std::max(area.x, area.x + (area.width - (width + extra_width)) / 2);
  int y = std::max(area.y, area.y + (area.height - (height + extra_height)) / 2);
  if (std::abs(frame.x - x) > 1 || std::abs(frame.y - y) > 1) gtk_window_move(window(), x, y);
  return true;
}

}  // namespace morvane::shell::gtk
