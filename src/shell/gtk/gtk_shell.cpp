// The shell: GTK's main loop on the main thread, the set-up step, the windows and the exit request. Its
// parts: gtk_window (each window), webview (each window's web view and its recovery), bridge (the page
// bridge), pages (the packaged pages' scheme), main_thread (the queue to the main thread).
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "shell/gtk/shell_internal.h"
#include "shell/gtk/window_icons.h"

namespace morvane::shell::gtk {
namespace {

// The toplevel's own background, shown before the web view draws: the splash's colour, not the theme's.
void paint_background(GtkWidget* toplevel) {
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", kWindowBackground.red,
                kWindowBackground.green, kWindowBackground.blue);
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Every window's icon, in each size made at build time, so that the desktop picks the one it shows (the
// window manager reads them from _NET_WM_ICON). An image that cannot be read is left out.
void set_default_icons() {
  GList* icons = nullptr;
  for (const EmbeddedFile& file : window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    bool read = gdk_pixbuf_loader_write(loader, file.data, file.size, nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

GtkShell::GtkShell(ShellConfig config)
    : config_(std::move(config)), engine_(std::make_unique<WebViewEngine>(*this)) {}

GtkShell::~GtkShell() = default;

void GtkShell::set_call_handler(CallHandler handler) {
  engine_->calls.set_handler(std::move(handler));
}
void GtkShell::set_event_handler(EventHandler handler) {
  engine_->on_event = std::move(handler);
}

void GtkShell::prepare() {
  start_engine();
  if (start_ == StartState::kFailed || engine_->spare_view) return;
  // An empty page in a view of no window starts the web process now; the first window relates to this
  // view and so takes over the process once its own page loads.
  engine_->spare_view = WEBKIT_WEB_VIEW(
      g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->context, nullptr)));
  engine_->first_view = engine_->spare_view;
  webkit_web_view_load_uri(engine_->spare_view, "about:blank");
}

void GtkShell::start_engine() {
  if (start_ != StartState::kNotStarted) return;
  start_ = StartState::kStarted;
  main_thread_.bind_to_current_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = gdk_get_display_arg_name();
    if (!name) name = g_getenv("DISPLAY");
    std::string display = name ? std::string("\"") + name + "\"" : "(none set)";
    start_ = StartState::kFailed;
    start_failure_ = RunResult{false, 101, "failed to initialise GTK: cannot open display " + display};
    return;
  }
  set_default_icons();
  if (config_.web_data_folder.empty()) {
    engine_->context = webkit_web_context_get_default();
  } else {
    // The site's storage and the cache in the folders the program names, not after the executable.
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", config_.web_data_folder.c_str(),
                                        "base-cache-directory", config_.web_cache_folder.c_str(), nullptr);
    engine_->context = webkit_web_context_new_with_website_data_manager(data);  // kept for the process's life
    g_object_unref(data);
  }
  engine_->register_packaged_scheme();
}

RunResult GtkShell::run(const SetupStep& setup) {
  start_engine();
  if (start_ == StartState::kFailed) return start_failure_;

  auto failure = setup(*this);
  if (engine_->spare_view) {
    // The windows hold the web process now; later windows relate to the first one.
    std::lock_guard lock(engine_->windows_mutex);
    engine_->first_view = engine_->windows.empty() ? nullptr : engine_->windows.front()->view();
    g_object_unref(engine_->spare_view);
    engine_->spare_view = nullptr;
  }
  if (failure) {
    std::lock_guard lock(engine_->windows_mutex);
    for (auto& window : engine_->windows) {
      if (window->toplevel()) gtk_widget_destroy(window->toplevel());
    }
    gdk_display_flush(gdk_display_get_default());
    return RunResult{false, 101, "failed to set up the windows: " + *failure};
  }
  gtk_main();
  main_thread_.end();
  std::lock_guard lock(engine_->exit_mutex);
  return RunResult{true, engine_->exit_status, {}};
}

CreateWindowResult GtkShell::create_window(const WindowSpec& spec) {
  if (!main_thread_.is_current() || !engine_->context)
    return {nullptr, "windows are created on the main thread"};
  if (spec.label.empty()) return {nullptr, "a window needs a label"};
  if (window(spec.label)) return {nullptr, "a window labelled " + spec.label + " already exists"};

  // A window that is never shown and stays out of the taskbar is never realized: it has no native
  // window at all, so nothing can appear on a screen or in a taskbar. Its view still sits in a real
  // GtkWindow, which WebKit requires before it lets a page start media (an offscreen window does not
  // count as one).
  bool offscreen = !spec.visible && spec.skip_taskbar;
  auto owned = std::make_unique<GtkShellWindow>(main_thread_, spec.label, offscreen);
  GtkShellWindow* shell_window = owned.get();
  WebKitWebView* view = engine_->create_web_view(*shell_window, spec);
  if (!view) return {nullptr, "cannot create the web view"};

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!toplevel) return {nullptr, "cannot create the window"};
  GtkWindow* gwindow = GTK_WINDOW(toplevel);
  paint_background(toplevel);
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

  g_object_set_data(G_OBJECT(toplevel), "morvane-engine", engine_.get());
  shell_window->attach(toplevel, view, [engine = engine_.get(), shell_window](WindowEvent event) {
    if (engine->on_event) engine->on_event(*shell_window, event);
  });
  shell_window->set_minimum_size(spec.minimum_size, spec.decorations, spec.fullscreen);
  engine_->connect_bridge(*shell_window);

  if (!offscreen) {
    if (spec.fullscreen) gtk_window_fullscreen(gwindow);
    gtk_widget_realize(toplevel);
    if (spec.visible) gtk_widget_show(toplevel);
  }

  std::string uri = engine_->packaged_uri(spec.page);
  webkit_web_view_load_uri(view, uri.c_str());

  std::lock_guard lock(engine_->windows_mutex);
  engine_->windows.push_back(std::move(owned));
  return {shell_window, {}};
}

Window* GtkShell::window(std::string_view label) {
  std::lock_guard lock(engine_->windows_mutex);
  for (auto& window : engine_->windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

void GtkShell::request_exit(int status) {
  {
    std::lock_guard lock(engine_->exit_mutex);
    if (engine_->exit_requested) return;
    engine_->exit_requested = true;
    engine_->exit_status = status;
  }
  // When the loop has already ended the process is on its way out with the first requested status.
  main_thread_.post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace morvane::shell::gtk
