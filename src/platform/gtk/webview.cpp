// The web view of each window: the bridge and page API scripts, the settings (media without a gesture,
// no timer throttling in the never-shown audio window), one web process shared by the windows, and the
// recovery when that process ends.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <initializer_list>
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

}  // namespace morvane::platform::gtk
