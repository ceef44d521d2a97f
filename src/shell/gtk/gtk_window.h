// One top-level GTK window with its web view. Every operation runs on the main thread; called from
// another thread it is carried there and, except eval, waits for its result.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/gtk/main_thread.h"
#include "shell/shell_window.h"

namespace morvane::shell::gtk {

class GtkShellWindow final : public ShellWindow {
 public:
  // `offscreen`: a window that is never shown and never realized (the hidden audio window).
  GtkShellWindow(MainThread& main, std::string label, bool offscreen)
      : ShellWindow(main, std::move(label)), offscreen_(offscreen) {}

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

  // Main thread only: takes the toplevel and its view, and reports the toplevel's close request and
  // focus changes to `on_event`.
  void attach(GtkWidget* toplevel, WebKitWebView* view, std::function<void(WindowEvent)> on_event);
  // Main thread only: the window's minimum content size (logical px) and the state it starts in.
  void set_minimum_size(std::optional<Size> minimum, bool decorated, bool fullscreen);
  GtkWidget* toplevel() const { return toplevel_; }
  WebKitWebView* view() const { return view_; }
  bool offscreen() const { return offscreen_; }

 private:
  bool alive() const override { return alive_; }
  void run_script(const std::string& script) override;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkWindow* window() const { return GTK_WINDOW(toplevel_); }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(toplevel_)); }
  GdkMonitor* current_monitor() const;
  void apply_minimum_size();
  bool move_to_centre();
  void configured(int width, int height);
  void emit(WindowEvent event) {
    if (on_event_) on_event_(event);
  }

  bool offscreen_;
  GtkWidget* toplevel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(WindowEvent)> on_event_;
  bool alive_ = true;  // main thread only
  std::optional<std::pair<int, int>> pending_size_;
  gint64 recenter_until_ = 0;
  mutable GdkMonitor* known_monitor_ = nullptr;  // compared only, never used once off the display
  std::optional<Size> minimum_;                  // logical px
  bool decorated_ = true;                        // as last requested
  bool fullscreen_ = false;                      // as last requested
};

}  // namespace morvane::shell::gtk
