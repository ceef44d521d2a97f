// The GTK 3 + WebKitGTK shell: windows hosting one web view each, the application's own URI scheme
// serving the packaged pages with their security policy, and the page bridge (a script message handler
// with reply) that hands page calls to one call handler and carries answers back on the main thread.
// Its parts, as in the Windows shell: gtk_shell, gtk_window, webview, bridge, pages, main_thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "shell/gtk/main_thread.h"
#include "shell/shell.h"

namespace morvane::shell::gtk {

struct WebViewEngine;

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_call_handler(CallHandler handler) override;
  void set_event_handler(EventHandler handler) override;
  // Starts GTK, the web context with the packaged pages' scheme, and the web process (an empty page in a
  // view of no window, whose process the windows then share).
  void prepare() override;

  // GTK that cannot start (no display) gives !ok.
  RunResult run(const SetupStep& setup) override;

  CreateWindowResult create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  void request_exit(int status) override;
  bool post_to_main_thread(std::function<void()> job) override { return main_thread_.post(std::move(job)); }

  MainThread& main_thread() { return main_thread_; }
  const ShellConfig& config() const { return config_; }

 private:
  void start_engine();  // once

  ShellConfig config_;
  MainThread main_thread_;
  StartState start_ = StartState::kNotStarted;
  RunResult start_failure_;  // when start_ is kFailed
  std::unique_ptr<WebViewEngine> engine_;
};

// The user-script URL pattern covering every page of an origin ("http://host/*"); WebKit's patterns have
// no port, so the origin gate checks the port of each call.
std::string site_url_pattern(std::string_view origin);

}  // namespace morvane::shell::gtk
