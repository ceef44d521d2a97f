// What the parts of the GTK shell share: the shell's state, and the names of the bridge's message
// handler and of the packaged pages' host. Main thread only unless a member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug_log.h"
#include "bridge/refusal_log.h"
#include "platform/crash_rate.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_window.h"
#include "platform/site_watch.h"

namespace morvane::platform::gtk {

inline constexpr char kHandlerName[] = "morvane";
inline constexpr char kPackagedHost[] = "app";

// Standard Base64 of `bytes` random bytes from the system's random source.
std::string random_base64(std::size_t bytes);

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

  std::mutex windows_mutex;  // any thread
  std::vector<std::unique_ptr<ShellWindow>> windows;

  std::mutex exit_mutex;  // any thread
  bool exit_requested = false;
  int exit_status = 0;

  // The web process that the windows share. Each of its views reports the end; one recovery for them
  // all runs once the loop is idle.
  CrashRate web_process_ends;
  std::vector<ShellWindow*> ended;  // windows whose view lost its web process, in report order
  std::string end_reason;
  std::vector<ShellWindow*> left_unloaded;  // after a crash loop: waiting for main's next page

  // The game window's retries while the game's site cannot be reached.
  SiteWatch site_watch{shell.config().site_origin, packaged_uri(shell.config().offline_page),
                       [](std::string_view line) { write_debug_line(line); }};
  guint retry_source = 0;  // the planned attempt, 0 when none

  // pages.cpp: the packaged pages on the shell's own scheme.
  void register_packaged_scheme();
  std::string packaged_uri(std::string_view page) const {
    return shell.config().scheme + "://" + kPackagedHost + "/" + std::string(page);
  }

  // webview.cpp: the web view of a new window, and its recovery when its web process ends.
  WebKitWebView* create_web_view(ShellWindow& window, const WindowSpec& spec);
  void web_process_ended(ShellWindow& window, WebKitWebProcessTerminationReason reason);
  void recover();
  void main_started(ShellWindow& window);
  void bring_back(const std::vector<ShellWindow*>& windows);
  ShellWindow* main_window();
  // True when `uri` is a page of the site in the game window, which the offline page stands in for.
  bool site_watch_covers(ShellWindow& window, const char* uri) const;
  // A top-level navigation of `window` to `uri` failed: true when the offline page took over.
  bool site_failed(ShellWindow& window, const char* uri, SiteFailure failure, int status);
  void page_arrived(ShellWindow& window);
  void cancel_retry();

  // bridge.cpp: the bridge's message handler on a new view's content manager, and each page call.
  bool add_bridge(WebKitUserContentManager* content, const WindowSpec& spec);
  void connect_bridge(ShellWindow& window);
  void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
};

}  // namespace morvane::platform::gtk
