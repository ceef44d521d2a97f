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

#include "platform/gtk/shell_internal.h"

namespace morvane::platform::gtk {
namespace {

// Web process ends reported within this time count as one crash.
constexpr guint kRecoveryBatchMs = 200;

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

GtkShell::Impl* impl_of(ShellWindow* window);

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (GtkShell::Impl* impl = impl_of(window)) impl->web_process_ended(*window, reason);
}

GtkShell::Impl* impl_of(ShellWindow* window) {
  GtkWidget* toplevel = window->toplevel();
  return toplevel ? static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(toplevel), "morvane-impl"))
                  : nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The address of the new page shows at the start of its load, or at the latest when it commits.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<ShellWindow*>(data);
  GtkShell::Impl* impl = impl_of(window);
  if (!impl) return;
  impl->main_started(*window);
  if (event == WEBKIT_LOAD_COMMITTED) impl->page_arrived(*window);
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
  auto* window = static_cast<ShellWindow*>(data);
  GtkShell::Impl* impl = impl_of(window);
  std::optional<SiteFailure> failure = failure_of(error);
  // Handled: the engine's own error page is not shown.
  return impl && failure && impl->site_failed(*window, uri, *failure, 0) ? TRUE : FALSE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                        gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  GtkShell::Impl* impl = impl_of(window);
  return impl && impl->site_failed(*window, uri, SiteFailure::kInsecure, 0) ? TRUE : FALSE;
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
  auto* window = static_cast<ShellWindow*>(data);
  GtkShell::Impl* impl = impl_of(window);
  if (!impl) return FALSE;
  const char* uri = webkit_uri_response_get_uri(response);
  // The failure is reported once the refused load has ended, so that the offline page's load is not
  // taken for the end of this one.
  if (!impl->site_watch_covers(*window, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  struct Report {
    GtkShell::Impl* impl;
    ShellWindow* window;
    std::string uri;
    int status;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Report*>(p);
        r->impl->site_failed(*r->window, r->uri.c_str(), SiteFailure::kServerError, r->status);
        return G_SOURCE_REMOVE;
      },
      new Report{impl, window, uri ? uri : "", static_cast<int>(status)},
      [](gpointer p) { delete static_cast<Report*>(p); });
  return TRUE;
}

void connect_view_signals(WebKitWebView* view, ShellWindow* window) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), window);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), window);
}

}  // namespace

WebKitWebView* GtkShell::Impl::create_web_view(ShellWindow& window, const WindowSpec& spec) {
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
  if (!first_view) first_view = view;
  connect_view_signals(view, &window);
  return view;
}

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

bool GtkShell::Impl::site_watch_covers(ShellWindow& window, const char* uri) const {
  return window.label() == shell.config().main_label && uri && site_watch.covers(uri);
}

bool GtkShell::Impl::site_failed(ShellWindow& window, const char* uri, SiteFailure failure, int status) {
  if (!site_watch_covers(window, uri)) return false;
  std::optional<SiteWatch::Offline> offline = site_watch.failed(uri, failure, status);
  if (!offline) return false;
  cancel_retry();
  webkit_web_view_load_uri(window.view(), offline->page.c_str());
  struct Retry {
    Impl* impl;
    ShellWindow* window;
    std::string target;
  };
  retry_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(offline->retry_in).count()),
      [](gpointer p) -> gboolean {
        auto* retry = static_cast<Retry*>(p);
        retry->impl->retry_source = 0;
        webkit_web_view_load_uri(retry->window->view(), retry->target.c_str());
        return G_SOURCE_REMOVE;
      },
      new Retry{this, &window, offline->retry_target}, [](gpointer p) { delete static_cast<Retry*>(p); });
  return true;
}

void GtkShell::Impl::page_arrived(ShellWindow& window) {
  if (window.label() != shell.config().main_label) return;
  const char* uri = webkit_web_view_get_uri(window.view());
  if (uri && site_watch.arrived(uri)) cancel_retry();
}

void GtkShell::Impl::cancel_retry() {
  if (retry_source != 0) g_source_remove(retry_source);
  retry_source = 0;
}

}  // namespace morvane::platform::gtk
