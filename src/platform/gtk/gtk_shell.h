// The GTK 3 + WebKitGTK shell: windows hosting one web view each, the application's own URI scheme
// serving the packaged pages with their security policy, and the page bridge (a script message handler
// with reply) that hands page calls to one call handler and carries answers back on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/dispatch.h"
#include "platform/gtk/main_thread.h"
#include "platform/window.h"

namespace morvane::platform::gtk {

// One packaged page as served: its bytes and the Content-Security-Policy header sent with it.
struct ServedPage {
  std::string content;
  std::string content_type = "text/html";
  std::string content_security_policy;
};

// Looks a page up by its path on the scheme ("/index.html"); `style_nonce` is fresh for each response.
using PageSource =
    std::function<std::optional<ServedPage>(std::string_view path, std::string_view style_nonce)>;

// Receives every accepted page call; must answer exactly once through `reply` (from any thread).
using CallHandler = std::function<void(std::string_view command, const nlohmann::json& args, Window& caller,
                                       bridge::ReplyFn reply)>;
using EventHandler = std::function<void(Window& window, WindowEvent event)>;

struct ShellConfig {
  std::string scheme = "morvane";  // packaged pages live at <scheme>://app/<page>
  std::string site_origin;         // pages of this origin may call commands from `main`
  std::string page_api_script;     // injected into windows created with page_api
  PageSource pages;
  std::string main_label = "main";  // the only window whose remote pages may call commands
};

// The outcome of run(): the exit status requested, or why the application could not be built.
struct RunResult {
  bool ok = false;
  int status = 0;
  std::string error;
};

class GtkShell final : public App {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_call_handler(CallHandler handler);
  void set_event_handler(EventHandler handler);

  // Initialises GTK and WebKit, calls `setup` once before the loop handles any event, then runs the
  // loop until an exit is requested. A failing `setup` (its text) or GTK that cannot start (no display)
  // gives !ok. Must be called on the thread that becomes the main thread; called once.
  RunResult run(const std::function<std::optional<std::string>(App&)>& setup);

  CreateWindowResult create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override;
  void request_exit(int status) override;

  // The bridge script injected into every window: defines window.__morvaneInvoke(command, args).
  std::string bridge_script() const;
  MainThread& main_thread() { return main_thread_; }
  const ShellConfig& config() const { return config_; }

  struct Impl;

 private:
  ShellConfig config_;
  MainThread main_thread_;
  std::unique_ptr<Impl> impl_;
};

// The origin ("scheme://host[:port]") of an absolute URI, lower-cased scheme and host, default port
// dropped; empty when the URI has no host. Used by the origin gate.
std::string uri_origin(std::string_view uri);

// The user-script URL pattern covering every page of an origin ("http://host/*"); WebKit's patterns have
// no port, so the origin gate checks the port of each call.
std::string site_url_pattern(std::string_view origin);

}  // namespace morvane::platform::gtk
