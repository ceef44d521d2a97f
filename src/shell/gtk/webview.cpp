// The web view of each window: the bridge and page API scripts, the settings (media without a gesture,
// no timer throttling in the never-shown audio window), one web process shared by the windows, and the
// recovery when that process ends.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/shell_internal.h"

namespace morvane::shell::gtk {
namespace {

// Web process ends reported within this time count as one crash.
constexpr std::chrono::milliseconds kRecoveryBatch{200};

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

WebViewEngine* engine_of(GtkShellWindow* window);

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  // The page is gone with its process: scripts wait for the page that the recovery loads.
  window->page_loading();
  if (WebViewEngine* engine = engine_of(window)) engine->web_process_ended(*window, reason);
}

WebViewEngine* engine_of(GtkShellWindow* window) {
  GtkWidget* toplevel = window->toplevel();
  return toplevel ? static_cast<WebViewEngine*>(g_object_get_data(G_OBJECT(toplevel), "morvane-engine"))
                  : nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  // Scripts for the window wait while a page loads (also one that follows a failed load: the offline
  // page) and run once it has loaded.
  if (event == WEBKIT_LOAD_STARTED) window->page_loading();
  if (event == WEBKIT_LOAD_FINISHED) window->page_loaded();
  // The address of the new page shows at the start of its load, or at the latest when it commits.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  WebViewEngine* engine = engine_of(window);
  if (!engine) return;
  engine->main_started(*window);
  if (event == WEBKIT_LOAD_COMMITTED) engine->page_arrived(*window);
}

// Why a load failed, for the offline page; empty for the ends of a load that are no failure of the
// site: a load replaced by another one, or one stopped on purpose (a 5xx answer is refused below, a
// download is not a page).
std::optional<SiteFailure> failure_of(const GError* error) {
  if (!error) return SiteFailure::kNoConnection;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR) return SiteFailure::kNotFound;
  if (error->domain == G_TLS_ERROR) return SiteFailure::kInsecure;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))
    return SiteFailure::kRefused;
  return SiteFailure::kNoConnection;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  WebViewEngine* engine = engine_of(window);
  std::optional<SiteFailure> failure = failure_of(error);
  // Handled: the engine's own error page is not shown.
  return engine && failure && engine->site_failed(*window, uri, *failure, 0) ? TRUE : FALSE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                        gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  WebViewEngine* engine = engine_of(window);
  return engine && engine->site_failed(*window, uri, SiteFailure::kInsecure, 0) ? TRUE : FALSE;
}

// A 5xx answer to the game window's page is not shown: the offline page explains and retries.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  guint status = webkit_uri_response_get_status_code(response);
  if (status < 500 || status > 599) return FALSE;
  auto* window = static_cast<GtkShellWindow*>(data);
  WebViewEngine* engine = engine_of(window);
  if (!engine) return FALSE;
  const char* uri = webkit_uri_response_get_uri(response);
  // The failure is reported once the refused load has ended, so that the offline page's load is not
  // taken for the end of this one.
  if (!engine->site_watch_covers(*window, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  engine->shell.main_thread().post([engine, window, target = std::string(uri ? uri : ""), status] {
    engine->site_failed(*window, target.c_str(), SiteFailure::kServerError, static_cast<int>(status));
  });
  return TRUE;
}

void connect_view_signals(WebKitWebView* view, GtkShellWindow* window) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), window);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window);
}

}  // namespace

WebKitWebView* WebViewEngine::create_web_view(GtkShellWindow& window, const WindowSpec& spec) {
  const ShellConfig& config = shell.config();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!add_bridge(content, spec)) {
    g_object_unref(content);
    return nullptr;
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // The web team's switch: "Inspect Element" in the game window's context menu.
  if (config.web_inspector && spec.page_api) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (window.offscreen()) {
    // The page is never visible, and WebKit would stretch the timers of a hidden page to a second or
    // more: the music page's 50 ms fade steps must keep their pace.
    disable_features(settings, {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling"});
  }
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GObject* object = nullptr;
  if (first_view) {
    // Shares the first view's web process: both windows live in one web process.
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view, "user-content-manager",
                                   content, "settings", settings, "website-policies", policies, nullptr));
  } else {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                   content, "settings", settings, "website-policies", policies, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(content);
  if (!object) return nullptr;
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  // Dark until the page paints, like the splash it is about to show.
  const GdkRGBA background{kWindowBackground.red / 255.0, kWindowBackground.green / 255.0,
                           kWindowBackground.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  if (!first_view) first_view = view;
  connect_view_signals(view, &window);
  return view;
}

void WebViewEngine::web_process_ended(GtkShellWindow& window, WebKitWebProcessTerminationReason reason) {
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
  shell.main_thread().start_timer(kRecoveryBatch, [this] { recover(); });
}

GtkShellWindow* WebViewEngine::main_window() {
  std::lock_guard lock(windows_mutex);
  for (auto& window : windows) {
    if (window->label() == shell.config().main_label && window->toplevel()) return window.get();
  }
  return nullptr;
}

// Loads again what each window showed. (WebKit starts a web process of its own for each view that
// reloads after a crash, so from then on the windows no longer share one.)
void WebViewEngine::bring_back(const std::vector<GtkShellWindow*>& windows) {
  for (GtkShellWindow* window : windows) webkit_web_view_reload(window->view());
}

void WebViewEngine::recover() {
  std::vector<GtkShellWindow*> windows;
  windows.swap(ended);
  const ShellConfig& config = shell.config();
  const std::string crashed_uri = packaged_uri(config.crashed_page);
  GtkShellWindow* main = main_window();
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
    for (GtkShellWindow* window : windows) {
      if (window != main &&
          std::find(left_unloaded.begin(), left_unloaded.end(), window) == left_unloaded.end())
        left_unloaded.push_back(window);
    }
    webkit_web_view_load_uri(main->view(), crashed_uri.c_str());
    // Its Try again button answers Return and Space at once: the view holds the window's keyboard focus.
    gtk_widget_grab_focus(GTK_WIDGET(main->view()));
    return;
  }
  // Labels in the order the windows were made, whatever order their views reported in.
  std::vector<GtkShellWindow*> ordered;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& window : this->windows) {
      if (std::find(windows.begin(), windows.end(), window.get()) != windows.end())
        ordered.push_back(window.get());
    }
  }
  std::string labels;
  for (GtkShellWindow* window : ordered)
    labels += (labels.empty() ? "" : ", ") + std::string(window->label());
  write_debug_line(prefix + "; reloaded " + labels);
  bring_back(ordered);
}

void WebViewEngine::main_started(GtkShellWindow& window) {
  // After a crash loop, the other windows come back as the game window starts its next page (Try
  // again), so that they are ready by the time that page calls them.
  if (left_unloaded.empty() || window.label() != shell.config().main_label) return;
  const char* uri = webkit_web_view_get_uri(window.view());
  if (uri && packaged_uri(shell.config().crashed_page) == uri) return;
  std::vector<GtkShellWindow*> windows;
  windows.swap(left_unloaded);
  write_debug_line("WEB PROCESS: " + std::string(window.label()) + " left " + shell.config().crashed_page +
                   "; reloaded the other windows");
  bring_back(windows);
}

bool WebViewEngine::site_watch_covers(GtkShellWindow& window, const char* uri) const {
  return window.label() == shell.config().main_label && uri && site_watch.covers(uri);
}

bool WebViewEngine::site_failed(GtkShellWindow& window, const char* uri, SiteFailure failure, int status) {
  if (!site_watch_covers(window, uri)) return false;
  std::optional<SiteWatch::Offline> offline = site_watch.failed(uri, failure, status);
  if (!offline) return false;
  cancel_retry();
  webkit_web_view_load_uri(window.view(), offline->page.c_str());
  // Its Retry button answers Return and Space at once: the view holds the window's keyboard focus.
  gtk_widget_grab_focus(GTK_WIDGET(window.view()));
  GtkShellWindow* target = &window;
  retry_timer =
      shell.main_thread().start_timer(offline->retry_in, [this, target, uri = offline->retry_target] {
        retry_timer = 0;
        webkit_web_view_load_uri(target->view(), uri.c_str());
      });
  return true;
}

void WebViewEngine::page_arrived(GtkShellWindow& window) {
  if (window.label() != shell.config().main_label) return;
  const char* uri = webkit_web_view_get_uri(window.view());
  if (uri && site_watch.arrived(uri)) cancel_retry();
}

void WebViewEngine::cancel_retry() {
  shell.main_thread().cancel_timer(retry_timer);
  retry_timer = 0;
}

}  // namespace morvane::shell::gtk
