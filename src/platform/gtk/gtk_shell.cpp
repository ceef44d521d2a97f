#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "base/debug_log.h"
#include "bridge/page_message.h"
#include "bridge/refusal_log.h"
#include "platform/bridge_gate.h"
#include "platform/crash_rate.h"
#include "util/json_literal.h"

namespace morvane::platform::gtk {
namespace {

constexpr char kHandlerName[] = "morvane";
constexpr char kPackagedHost[] = "app";
// Web process ends reported within this time count as one crash.
constexpr guint kRecoveryBatchMs = 200;

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes) {
  std::random_device source;
  std::vector<guchar> data(bytes);
  for (auto& b : data) b = static_cast<guchar>(source() & 0xFFu);
  gchar* text = g_base64_encode(data.data(), data.size());
  std::string out(text);
  g_free(text);
  return out;
}

void disable_features(WebKitSettings* settings, std::initializer_list<std::string_view> names) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (std::find(names.begin(), names.end(), id) != names.end()) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

std::string site_url_pattern(std::string_view origin) {
  GUri* parsed = g_uri_parse(std::string(origin).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::string(origin) + "/*";
  const char* host = g_uri_get_host(parsed);
  std::string pattern = g_uri_get_scheme(parsed);
  pattern.append("://").append(host ? host : "").append("/*");
  g_uri_unref(parsed);
  return pattern;
}

// One top-level window with its web view. Every operation runs on the main thread; called from another
// thread it is carried there and, except eval, waits for its result.
class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShell& shell, std::string label, bool offscreen)
      : shell_(shell), main_(shell.main_thread()), label_(std::move(label)), offscreen_(offscreen) {}

  std::string_view label() const override { return label_; }

  std::optional<double> scale_factor() override {
    return read([this]() -> std::optional<double> { return static_cast<double>(scale()); });
  }

  std::optional<Size> monitor_size() override {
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

  std::optional<Size> inner_size() override {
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

  std::optional<bool> is_fullscreen() override {
    return read([this]() -> std::optional<bool> {
      GdkWindow* gdk = gtk_widget_get_window(toplevel_);
      if (!gdk) return false;
      return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
  }

  WindowState state() override {
    // One trip to the main thread for all three reads; there each runs at once.
    auto state = main_.call([this] { return WindowState{is_fullscreen(), inner_size(), monitor_size()}; });
    return state.value_or(WindowState{});
  }

  bool set_inner_size(Size logical) override {
    return act([this, logical] {
      int width = static_cast<int>(std::clamp<std::uint32_t>(logical.width, 1, 32767));
      int height = static_cast<int>(std::clamp<std::uint32_t>(logical.height, 1, 32767));
      pending_size_ = std::make_pair(width, height);
      gtk_window_resize(window(), width, height);
      return true;
    });
  }

  bool center() override {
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

  bool maximize() override {
    return act([this] {
      if (offscreen_) return false;
      gtk_window_maximize(window());
      return true;
    });
  }

  bool unmaximize() override {
    return act([this] {
      if (offscreen_) return false;
      gtk_window_unmaximize(window());
      return true;
    });
  }

  bool show() override {
    return act([this] {
      if (offscreen_) return false;  // a window that is never shown stays so
      gtk_widget_show(toplevel_);
      return true;
    });
  }

  bool set_decorations(bool on) override {
    return act([this, on] {
      if (offscreen_) return false;
      decorated_ = on;
      apply_minimum_size();
      gtk_window_set_decorated(window(), on ? TRUE : FALSE);
      return true;
    });
  }

  bool set_fullscreen(bool on) override {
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

  bool focus() override {
    return act([this] {
      if (offscreen_) return false;
      // Presenting an active window again would only ask the window manager for the same focus.
      if (!gtk_window_is_active(window())) gtk_window_present(window());
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      return true;
    });
  }

  bool eval(std::string script) override {
    auto run = [this, script = std::move(script)] {
      if (!alive_) return;
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    };
    // Queued even on the main thread: a command's answer goes out before the script it relays, and
    // scripts keep the order they were given in.
    if (main_.is_current() && !alive_) return false;
    return main_.post(std::move(run));
  }

  NativeHandle native_handle() override {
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

  // Main thread only.
  void attach(GtkWidget* toplevel, WebKitWebView* view) {
    toplevel_ = toplevel;
    view_ = view;
  }
  // Main thread only: the window's minimum content size (logical px) and the state it starts in.
  void set_minimum_size(std::optional<Size> minimum, bool decorated, bool fullscreen) {
    minimum_ = minimum;
    decorated_ = decorated;
    fullscreen_ = fullscreen;
    apply_minimum_size();
  }
  GtkWidget* toplevel() const {
    return toplevel_;
  }
  WebKitWebView* view() const {
    return view_;
  }
  void mark_destroyed() {
    alive_ = false;
  }
  // Main thread only: the configure event of the toplevel.
  void configured(int width, int height) {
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
  GtkShell& shell() {
    return shell_;
  }

 private:
  GtkWindow* window() const {
    return GTK_WINDOW(toplevel_);
  }
  int scale() const {
    return std::max(1, gtk_widget_get_scale_factor(toplevel_));
  }

  GdkMonitor* current_monitor() const {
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
  void apply_minimum_size() {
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

  bool move_to_centre() {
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

  // Runs a read on the main thread; empty when the window is gone or the loop has ended.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F> {
    auto result = main_.call([this, &f]() -> std::invoke_result_t<F> {
      if (!alive_) return std::nullopt;
      return f();
    });
    if (!result) return std::nullopt;
    return *result;
  }

  template <class F>
  bool act(F&& f) {
    auto result = main_.call([this, &f]() -> bool { return alive_ && f(); });
    return result && *result;
  }

  GtkShell& shell_;
  MainThread& main_;
  std::string label_;
  bool offscreen_;
  GtkWidget* toplevel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool alive_ = true;  // main thread only
  std::optional<std::pair<int, int>> pending_size_;
  gint64 recenter_until_ = 0;
  mutable GdkMonitor* known_monitor_ = nullptr;  // compared only, never used once off the display
  std::optional<Size> minimum_;                  // logical px
  bool decorated_ = true;                        // as last requested
  bool fullscreen_ = false;                      // as last requested
};

struct GtkShell::Impl {
  explicit Impl(GtkShell& owner) : shell(owner) {}

  GtkShell& shell;
  std::string bridge_token = random_base64(24);
  WebKitWebContext* context = nullptr;
  WebKitWebView* first_view = nullptr;
  WebKitWebView* spare_view = nullptr;  // holds the web process started ahead until the windows exist
  CallHandler on_call;
  EventHandler on_event;
  bridge::RefusalLog refusals{[](std::string_view line) { write_debug_line(line); }};

  std::mutex windows_mutex;
  std::vector<std::unique_ptr<ShellWindow>> windows;

  std::mutex exit_mutex;
  bool exit_requested = false;
  int exit_status = 0;

  // The web process that the windows share (main thread only). Each of its views reports the end; one
  // recovery for them all runs once the loop is idle.
  CrashRate web_process_ends;
  std::vector<ShellWindow*> ended;  // windows whose view lost its web process, in report order
  std::string end_reason;
  std::vector<ShellWindow*> left_unloaded;  // after a crash loop: waiting for main's next page

  void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void web_process_ended(ShellWindow& window, WebKitWebProcessTerminationReason reason);
  void recover();
  void main_started(ShellWindow& window);
  void bring_back(const std::vector<ShellWindow*>& windows);
  ShellWindow* main_window();
  std::string packaged_uri(std::string_view page) const {
    return shell.config().scheme + "://" + kPackagedHost + "/" + std::string(page);
  }
};

namespace {

// Every answer of an accepted call reaches the bridge script as a value, [true, VALUE] or [false, ERROR],
// which it turns into the page's result or rejection: the engine takes a rejection's message only as a
// C string, and an error string (one naming the command, say) may hold a NUL.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* context, const bridge::Reply& answer) {
  nlohmann::json envelope = nlohmann::json::array({answer.ok, nullptr});
  envelope[1] = answer.ok ? answer.value : nlohmann::json(answer.error);
  std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  if (!value) {
    jsc_context_clear_exception(context);
    value = jsc_value_new_from_json(context, "[false,\"the answer could not be read\"]");
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// An unanswered page call: the reply object and the script context that answers are built in. Answers
// and the release of both happen on the main thread.
class PendingReply {
 public:
  PendingReply(MainThread& main, WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : main_(main),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    auto release = [reply = reply_, context = context_, answered = answered_, command = command_] {
      if (!answered)
        return_answer(reply, context,
                      bridge::Reply{false, nullptr, "Command " + command + " was not answered"});
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Off the main thread after the loop has ended the objects are left to the process's end.
    if (main_.is_current()) {
      release();
    } else {
      main_.post(release);
    }
  }

  // Main thread only.
  void send(const bridge::Reply& answer) {
    if (answered_) return;
    answered_ = true;
    return_answer(reply_, context_, answer);
  }

 private:
  MainThread& main_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  bool answered_ = false;
};

void reject(WebKitScriptMessageReply* reply, const std::string& error) {
  webkit_script_message_reply_return_error_message(reply, error.c_str());
}

}  // namespace

void GtkShell::Impl::handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The page's value as JSON text (JSON.stringify in the engine, which writes lone surrogates as
  // escapes). When the engine cannot write it (a cycle, nesting beyond its limit), the command and the
  // token are read on their own and the argument object is marked unreadable.
  JSCContext* context = jsc_value_get_context(value);
  auto to_json = [context](JSCValue* part) {
    std::string text;
    if (gchar* json = jsc_value_to_json(part, 0)) {
      text = json;
      g_free(json);
    } else {
      jsc_context_clear_exception(context);
    }
    return text;
  };
  std::string text = to_json(value);
  bool unreadable_args = false;
  if (text.empty() && jsc_value_is_object(value)) {
    text = "{";
    for (const char* key : {"command", "token"}) {
      JSCValue* part = jsc_value_object_get_property(value, key);
      if (jsc_value_is_string(part))
        text += std::string(text.size() > 1 ? "," : "") + "\"" + key + "\":" + to_json(part);
      g_object_unref(part);
    }
    text += "}";
    unreadable_args = true;
  }
  auto read = bridge::read_page_message(text);
  if (auto* error = std::get_if<bridge::MessageError>(&read)) {
    reject(reply, error->text);
    return;
  }
  bridge::PageMessage& message = std::get<bridge::PageMessage>(read);
  const std::string& command = message.command;

  const char* uri = webkit_web_view_get_uri(window.view());
  std::string origin = uri_origin(uri ? uri : "");
  const ShellConfig& config = shell.config();
  const CallOrigins origins{config.scheme + "://" + kPackagedHost, config.site_origin, config.main_label};
  // Refusals show the page's texts bounded and escaped, to the caller and in the log alike.
  if (!origin_allowed(origin, window.label(), origins)) {
    std::string error = bridge::origin_refusal(command, origin);
    refusals.add(error);
    reject(reply, error);
    return;
  }

  // Only the bridge script, injected into the top frame of allowed pages, knows the token: a frame of
  // another origin inside an allowed page reaches the message handler but not the token.
  if (message.token != bridge_token) {
    std::string error = bridge::token_refusal(command);
    refusals.add(error);
    reject(reply, error);
    return;
  }
  if (unreadable_args) message.args = nlohmann::json::binary({});
  const nlohmann::json& args = message.args;

  auto pending =
      std::make_shared<PendingReply>(shell.main_thread(), reply, jsc_value_get_context(value), command);
  if (!on_call) {
    pending->send(bridge::Reply{false, nullptr, "Command " + command + " not found"});
    return;
  }
  MainThread& main = shell.main_thread();
  bridge::ReplyFn answer = [&main, pending](bridge::Reply result) {
    if (main.is_current()) {
      pending->send(result);
    } else {
      main.post([pending, result = std::move(result)] { pending->send(result); });
    }
  };
  try {
    on_call(command, args, window, std::move(answer));
  } catch (...) {
    pending->send(bridge::Reply{false, nullptr, "Command " + command + " failed"});
  }
}

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel()), "morvane-impl"));
  if (impl) impl->handle_message(*window, value, reply);
  return TRUE;
}

void emit(ShellWindow* window, WindowEvent event) {
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel()), "morvane-impl"));
  if (impl && impl->on_event) impl->on_event(*window, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  emit(static_cast<ShellWindow*>(data), WindowEvent::kCloseRequested);
  return FALSE;  // the close goes ahead
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  emit(static_cast<ShellWindow*>(data), WindowEvent::kFocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  emit(static_cast<ShellWindow*>(data), WindowEvent::kFocusLost);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  static_cast<ShellWindow*>(data)->configured(event->width, event->height);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<ShellWindow*>(data)->mark_destroyed();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel()), "morvane-impl"));
  if (impl) impl->web_process_ended(*window, reason);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The address of the new page shows at the start of its load, or at the latest when it commits.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<ShellWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(window->toplevel()), "morvane-impl"));
  if (impl) impl->main_started(*window);
}

void connect_view_signals(WebKitWebView* view, ShellWindow* window) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string nonce = random_base64(18);
  std::optional<ServedPage> page;
  if (shell->config().pages) page = shell->config().pages(path ? path : "", nonce);
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no packaged page at %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(page->content.data(), page->content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->content.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page_response_headers(page->content_type, page->content_security_policy)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkShell::Impl::web_process_ended(ShellWindow& window, WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      end_reason = "crashed";
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      end_reason = "exceeded its memory limit";
      break;
    default:
      end_reason = "was terminated";
      break;
  }
  if (std::find(ended.begin(), ended.end(), &window) != ended.end()) return;
  ended.push_back(&window);
  // The views of one process report its end one after the other, and processes that end together
  // (after a first recovery each window has its own) report within moments: one recovery for them all.
  if (ended.size() > 1) return;
  g_timeout_add(
      kRecoveryBatchMs,
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->recover();
        return G_SOURCE_REMOVE;
      },
      this);
}

ShellWindow* GtkShell::Impl::main_window() {
  std::lock_guard lock(windows_mutex);
  for (auto& window : windows) {
    if (window->label() == shell.config().main_label && window->toplevel()) return window.get();
  }
  return nullptr;
}

// Loads again what each window showed. (WebKit starts a web process of its own for each view that
// reloads after a crash, so from then on the windows no longer share one.)
void GtkShell::Impl::bring_back(const std::vector<ShellWindow*>& windows) {
  for (ShellWindow* window : windows) webkit_web_view_reload(window->view());
}

void GtkShell::Impl::recover() {
  std::vector<ShellWindow*> windows;
  windows.swap(ended);
  const ShellConfig& config = shell.config();
  const std::string crashed_uri = packaged_uri(config.crashed_page);
  ShellWindow* main = main_window();
  const char* main_uri = main ? webkit_web_view_get_uri(main->view()) : nullptr;
  const bool main_ended = std::find(windows.begin(), windows.end(), main) != windows.end();
  const bool loop = web_process_ends.record(CrashRate::Clock::now());
  const std::string prefix = "WEB PROCESS: ended (" + end_reason + ")";
  if (main_ended && main_uri && crashed_uri == main_uri) {
    // Even the page that explains the loop could not stay up: nothing more is started.
    write_debug_line(prefix + " while " + config.crashed_page + " was shown; nothing reloaded");
    return;
  }
  if (loop && main && !config.crashed_page.empty()) {
    write_debug_line(prefix + ", 3 times within 60 s; " + config.main_label + " shows " +
                     config.crashed_page + ", the other windows wait for its next page");
    for (ShellWindow* window : windows) {
      if (window != main &&
          std::find(left_unloaded.begin(), left_unloaded.end(), window) == left_unloaded.end())
        left_unloaded.push_back(window);
    }
    webkit_web_view_load_uri(main->view(), crashed_uri.c_str());
    return;
  }
  // Labels in the order the windows were made, whatever order their views reported in.
  std::vector<ShellWindow*> ordered;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& window : this->windows) {
      if (std::find(windows.begin(), windows.end(), window.get()) != windows.end())
        ordered.push_back(window.get());
    }
  }
  std::string labels;
  for (ShellWindow* window : ordered) labels += (labels.empty() ? "" : ", ") + std::string(window->label());
  write_debug_line(prefix + "; reloaded " + labels);
  bring_back(ordered);
}

void GtkShell::Impl::main_started(ShellWindow& window) {
  // After a crash loop, the other windows come back as the game window starts its next page (Try
  // again), so that they are ready by the time that page calls them.
  if (left_unloaded.empty() || window.label() != shell.config().main_label) return;
  const char* uri = webkit_web_view_get_uri(window.view());
  if (uri && packaged_uri(shell.config().crashed_page) == uri) return;
  std::vector<ShellWindow*> windows;
  windows.swap(left_unloaded);
  write_debug_line("WEB PROCESS: " + std::string(window.label()) + " left " + shell.config().crashed_page +
                   "; reloaded the other windows");
  bring_back(windows);
}

GtkShell::GtkShell(ShellConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>(*this)) {}

GtkShell::~GtkShell() = default;

void GtkShell::set_call_handler(CallHandler handler) {
  impl_->on_call = std::move(handler);
}
void GtkShell::set_event_handler(EventHandler handler) {
  impl_->on_event = std::move(handler);
}

std::string GtkShell::bridge_script() const {
  // The handler and the token are captured at document start, so a page that later replaces
  // window.webkit cannot redirect the calls of the page API. Answers come as [true, VALUE] or
  // [false, ERROR]; rejections carry the error string itself.
  static constexpr std::string_view kTemplate = R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var clone = typeof window.structuredClone === 'function' ? window.structuredClone : null;
  var token = @TOKEN@;
  // Arguments of plain values only (none, or an object of strings, numbers, booleans and null: nearly
  // every call) can always be sent, without a trial copy.
  function plain(args) {
    if (args === null || typeof args !== 'object' || Object.getPrototypeOf(args) !== Object.prototype)
      return false;
    var keys = Object.keys(args);
    for (var i = 0; i < keys.length; i++) {
      var value = args[keys[i]], type = typeof value;
      if (value !== null && type !== 'string' && type !== 'number' && type !== 'boolean') return false;
    }
    return true;
  }
  // The engine drops a message holding a value it cannot send (a function, a DOM node) without ever
  // settling its promise; such a call is refused here, naming the first argument that cannot be sent.
  function unsendable(command, args) {
    if (!clone) return null;
    try {
      clone(args);
      return null;
    } catch (e) {
      var keys = (args !== null && typeof args === 'object') ? Object.keys(args) : [];
      for (var i = 0; i < keys.length; i++) {
        try {
          clone(args[keys[i]]);
        } catch (inner) {
          return 'invalid args `' + keys[i] + '` for command `' + command + '`: the value cannot be sent: ' +
              String(inner && inner.message ? inner.message : inner);
        }
      }
      return 'invalid bridge message: ' + String(e && e.message ? e.message : e);
    }
  }
  Object.defineProperty(window, '__morvaneInvoke', {
    value: function (command, args) {
      var message = { token: token, command: String(command), args: args === undefined ? {} : args };
      var refused = plain(message.args) ? null : unsendable(message.command, message.args);
      if (refused !== null) return Promise.reject(refused);
      var sent;
      try {
        sent = post(message);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
      return sent.then(function (answer) {
        if (answer[0] === true) return answer[1];
        throw answer[1];
      }, function (e) {
        throw (e && typeof e.message === 'string') ? e.message : e;
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
)js";
  std::string script(kTemplate);
  auto replace = [&script](std::string_view key, const std::string& value) {
    script.replace(script.find(key), key.size(), value);
  };
  replace("@HANDLER@", kHandlerName);
  replace("@TOKEN@", json_string_literal(impl_->bridge_token));
  return script;
}

void GtkShell::prepare() {
  if (!engine_) engine_ = start_engine();
  if (*engine_ || impl_->spare_view) return;
  // An empty page in a view of no window starts the web process now; the first window relates to this
  // view and so takes over the process once its own page loads.
  impl_->spare_view = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, nullptr)));
  impl_->first_view = impl_->spare_view;
  webkit_web_view_load_uri(impl_->spare_view, "about:blank");
}

std::optional<RunResult> GtkShell::start_engine() {
  main_thread_.bind_to_current_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    if (!name) name = g_getenv("DISPLAY");
    std::string display = name ? std::string("\"") + name + "\"" : "(none set)";
    return RunResult{false, 101, "failed to initialise GTK: cannot open display " + display};
  }
  impl_->context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(impl_->context, config_.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  // Without this, WebKit refuses the scheme for top-level navigation.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  return std::nullopt;
}

RunResult GtkShell::run(const SetupStep& setup) {
  if (!engine_) engine_ = start_engine();
  if (*engine_) return **engine_;

  auto failure = setup(*this);
  if (impl_->spare_view) {
    // The windows hold the web process now; later windows relate to the first one.
    std::lock_guard lock(impl_->windows_mutex);
    impl_->first_view = impl_->windows.empty() ? nullptr : impl_->windows.front()->view();
    g_object_unref(impl_->spare_view);
    impl_->spare_view = nullptr;
  }
  if (failure) {
    std::lock_guard lock(impl_->windows_mutex);
    for (auto& window : impl_->windows) {
      if (window->toplevel()) gtk_widget_destroy(window->toplevel());
    }
    gdk_display_flush(gdk_display_get_default());
    return RunResult{false, 101, "failed to set up the windows: " + *failure};
  }
  gtk_main();
  main_thread_.end();
  std::lock_guard lock(impl_->exit_mutex);
  return RunResult{true, impl_->exit_status, {}};
}

CreateWindowResult GtkShell::create_window(const WindowSpec& spec) {
  if (!main_thread_.is_current() || !impl_->context)
    return {nullptr, "windows are created on the main thread"};
  if (spec.label.empty()) return {nullptr, "a window needs a label"};
  if (window(spec.label)) return {nullptr, "a window labelled " + spec.label + " already exists"};

  // A window that is never shown and stays out of the taskbar is never realized: it has no native
  // window at all, so nothing can appear on a screen or in a taskbar. Its view still sits in a real
  // GtkWindow, which WebKit requires before it lets a page start media (an offscreen window does not
  // count as one).
  bool offscreen = !spec.visible && spec.skip_taskbar;
  auto owned = std::make_unique<ShellWindow>(*this, spec.label, offscreen);
  ShellWindow* shell_window = owned.get();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                              nullptr)) {
    g_object_unref(content);
    return {nullptr, "cannot register the page bridge"};
  }
  std::string packaged_pattern = config_.scheme + "://" + kPackagedHost + "/*";
  // WebKit's URL patterns hold no port; the port is checked at message time by the origin gate.
  std::string site_pattern = site_url_pattern(config_.site_origin);
  std::vector<const char*> allow{packaged_pattern.c_str()};
  if (spec.label == config_.main_label && !config_.site_origin.empty()) allow.push_back(site_pattern.c_str());
  allow.push_back(nullptr);
  // WebKit's allow list cannot tell ports apart, so each script also checks the page's origin itself:
  // a page of another port on the same host gets neither the token nor the page API.
  bool site_allowed = spec.label == config_.main_label && !config_.site_origin.empty();
  std::string guard = "(location.protocol === " + json_string_literal(config_.scheme + ":") +
                      " && location.host === " + json_string_literal(kPackagedHost) + ")";
  if (site_allowed) guard += " || location.origin === " + json_string_literal(config_.site_origin);
  auto guarded = [&guard](const std::string& script) { return "if (" + guard + ") {\n" + script + "\n}\n"; };
  std::string bridge = guarded(bridge_script());
  WebKitUserScript* bridge_user_script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, bridge_user_script);
  webkit_user_script_unref(bridge_user_script);
  if (spec.page_api && !config_.page_api_script.empty()) {
    std::string page_api = guarded(config_.page_api_script);
    WebKitUserScript* api =
        webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, api);
    webkit_user_script_unref(api);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // The web team's switch: "Inspect Element" in the game window's context menu.
  if (config_.web_inspector && spec.page_api) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (offscreen) {
    // The page is never visible, and WebKit would stretch the timers of a hidden page to a second or
    // more: the music page's 50 ms fade steps must keep their pace.
    disable_features(settings, {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling"});
  }
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GObject* object = nullptr;
  if (impl_->first_view) {
    // Shares the first view's web process: both windows live in one web process.
    object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl_->first_view, "user-content-manager",
                              content, "settings", settings, "website-policies", policies, nullptr));
  } else {
    object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager",
                              content, "settings", settings, "website-policies", policies, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(content);
  if (!object) return {nullptr, "cannot create the web view"};
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  if (!impl_->first_view) impl_->first_view = view;

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!toplevel) return {nullptr, "cannot create the window"};
  GtkWindow* gwindow = GTK_WINDOW(toplevel);
  gtk_window_set_title(gwindow, spec.title.c_str());
  gtk_window_set_resizable(gwindow, spec.resizable ? TRUE : FALSE);
  Size initial = spec.inner_size.value_or(Size{800, 600});
  gtk_window_set_default_size(gwindow, static_cast<int>(std::max<std::uint32_t>(1, initial.width)),
                              static_cast<int>(std::max<std::uint32_t>(1, initial.height)));
  if (!offscreen) {
    gtk_window_set_decorated(gwindow, spec.decorations ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(gwindow, spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(gwindow, spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_role(gwindow, spec.label.c_str());
  }
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  shell_window->attach(toplevel, view);
  shell_window->set_minimum_size(spec.minimum_size, spec.decorations, spec.fullscreen);

  g_object_set_data(G_OBJECT(toplevel), "morvane-impl", impl_.get());
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), shell_window);
  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), shell_window);
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), shell_window);
  g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), shell_window);
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), shell_window);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), shell_window);
  connect_view_signals(view, shell_window);

  if (!offscreen) {
    if (spec.fullscreen) gtk_window_fullscreen(gwindow);
    gtk_widget_realize(toplevel);
    if (spec.visible) gtk_widget_show(toplevel);
  }

  std::string uri = config_.scheme + "://" + kPackagedHost + "/" + spec.page;
  webkit_web_view_load_uri(view, uri.c_str());

  std::lock_guard lock(impl_->windows_mutex);
  impl_->windows.push_back(std::move(owned));
  return {shell_window, {}};
}

Window* GtkShell::window(std::string_view label) {
  std::lock_guard lock(impl_->windows_mutex);
  for (auto& window : impl_->windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

void GtkShell::request_exit(int status) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (impl_->exit_requested) return;
    impl_->exit_requested = true;
    impl_->exit_status = status;
  }
  // When the loop has already ended the process is on its way out with the first requested status.
  main_thread_.post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace morvane::platform::gtk
