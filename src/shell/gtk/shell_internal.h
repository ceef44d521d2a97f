// What the parts of the GTK shell share: the shell's state, and the names of the bridge's message
// handler and of the packaged pages' host. Main thread only unless a member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_config.h"
#include "base/debug_log.h"
#include "shell/crash_rate.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page_call.h"
#include "shell/site_watch.h"

namespace morvane::shell::gtk {

inline constexpr char kHandlerName[] = "morvane";

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes);

// The web views of the shell's windows: their shared web context and web process, the page bridge, the
// recovery when the web process ends and the game window's retries while the site cannot be reached.
struct WebViewEngine {
  explicit WebViewEngine(GtkShell& owner) : shell(owner) {}

  GtkShell& shell;
  PageCallPipeline calls{shell.main_thread(),
                         CallOrigins{shell.config().scheme + "://" + std::string(kPackagedHost),
                                     shell.config().site_origin, shell.config().main_label},
                         random_base64(24), random_base64(24),
                         [](std::string_view line) { write_debug_line(line); }};
  WebKitWebContext* context = nullptr;
  WebKitWebView* first_view = nullptr;
  WebKitWebView* spare_view = nullptr;  // holds the web process started ahead until the windows exist
  EventHandler on_event;

  std::mutex windows_mutex;  // any thread
  std::vector<std::unique_ptr<GtkShellWindow>> windows;

  std::mutex exit_mutex;  // any thread
  bool exit_requested = false;
  int exit_status = 0;

  // The web process that the windows share. Each of its views reports the end; one recovery for them
  // all runs once the loop is idle.
  CrashRate web_process_ends;
  std::vector<GtkShellWindow*> ended;  // windows whose view lost its web process, in report order
  std::string end_reason;
  std::vector<GtkShellWindow*> left_unloaded;  // after a crash loop: waiting for main's next page

  // The game window's retries while the game's site cannot be reached.
  SiteWatch site_watch{shell.config().site_origin, packaged_uri(shell.config().offline_page),
                       [](std::string_view line) { write_debug_line(line); }};
  unsigned retry_timer = 0;  // the planned attempt, 0 when none

  // pages.cpp: the packaged pages on the shell's own scheme.
  void register_packaged_scheme();
  std::string packaged_uri(std::string_view page) const {
    return shell.config().scheme + "://" + std::string(kPackagedHost) + "/" + std::string(page);
  }

  // webview.cpp: the web view of a new window, and its recovery when its web process ends.
  WebKitWebView* create_web_view(GtkShellWindow& window, const WindowSpec& spec);
  void web_process_ended(GtkShellWindow& window, WebKitWebProcessTerminationReason reason);
  void recover();
  void main_started(GtkShellWindow& window);
  void bring_back(const std::vector<GtkShellWindow*>& windows);
  GtkShellWindow* main_window();
  // True when `uri` is a page of the site in the game window, which the offline page stands in for.
  bool site_watch_covers(GtkShellWindow& window, const char* uri) const;
  // A top-level navigation of `window` to `uri` failed: true when the offline page took over.
  bool site_failed(GtkShellWindow& window, const char* uri, SiteFailure failure, int status);
  void page_arrived(GtkShellWindow& window);
  void cancel_retry();

  // bridge.cpp: the bridge's message handler on a new view's content manager, and each page call.
  bool add_bridge(WebKitUserContentManager* content, const WindowSpec& spec);
  void connect_bridge(GtkShellWindow& window);
  void handle_message(GtkShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
};

}  // namespace morvane::shell::gtk
