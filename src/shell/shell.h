// The desktop shell as the entry point sees it: the application (windows by label, exit), the packaged
// pages it serves, the page bridge that hands page calls to one handler, window events, and the run of
// the event loop. The shells live above the core: gtk/ and win32/ each provide make_shell(); what they
// share without a toolkit lives beside this file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_config.h"
#include "bridge/reply.h"
#include "pages/served_page.h"
#include "shell/window_types.h"

namespace morvane::shell {

// The window interface the core calls, which every shell implements.
using pages::ServedPage;

// Looks a page up by its path on the shell's own origin ("/index.html"); `style_nonce` is fresh for
// each response.
using PageSource =
    std::function<std::optional<ServedPage>(std::string_view path, std::string_view style_nonce)>;

// Receives every accepted page call; must answer exactly once through `reply` (from any thread).
using CallHandler = std::function<void(std::string_view command, const nlohmann::json& args, Window& caller,
                                       bridge::ReplyFn reply)>;
using EventHandler = std::function<void(Window& window, WindowEvent event)>;

// The one-shot set-up step, run on the main thread before the loop handles any event; a text is a failure.
using SetupStep = std::function<std::optional<std::string>(App&)>;

struct ShellConfig {
  std::string scheme = std::string(kPackagedScheme);  // packaged pages live at <scheme>://app/<page>
  std::string site_origin;                            // pages of this origin may call commands from `main`
  std::string page_api_script;                        // injected into windows created with page_api
  PageSource pages;
  std::string main_label =
      std::string(kMainWindowLabel);  // the only window whose remote pages may call commands
  bool web_inspector = false;         // developer switch: the engine's inspector in the game window
  // When the web process ends, every window reloads its page; when it ends 3 times within 60 s, the
  // main window shows this packaged page instead, and the others reload with main's next page.
  std::string crashed_page = "crashed.html";
  // While a navigation of the main window to the site fails, it shows this packaged page and tries again
  // by itself (see site_watch.h).
  std::string offline_page = "offline.html";
  // Where the GTK shell's engine keeps the site's storage and its cache (empty: the engine's own choice).
  // WebView2 keeps its profile under the local application-data folder, named by the application
  // identifier.
  std::filesystem::path web_data_folder;
  std::filesystem::path web_cache_folder;
};

// The outcome of run(): the exit status requested, or why the application could not be built.
struct RunResult {
  bool ok = false;
  int status = 0;
  std::string error;
};

// Where a shell's one-time start of its toolkit and engine stands (prepare() or run(), whichever comes
// first, starts it).
enum class StartState { kNotStarted, kStarted, kFailed };

class Shell : public App {
 public:
  virtual void set_call_handler(CallHandler handler) = 0;
  virtual void set_event_handler(EventHandler handler) = 0;
  // Optional, before run() and on the same thread: starts what nobody can see (the toolkit, the engine
  // and its web process), so that it is ready by the time run() makes the windows. Shows nothing and
  // starts no page. A failure here is reported by run().
  virtual void prepare() {}
  // Starts the toolkit, calls `setup` once before the loop handles any event, then runs the loop until
  // an exit is requested. A failing `setup` (its text) or a toolkit that cannot start gives !ok. Must be
  // called on the thread that becomes the main thread; called once.
  virtual RunResult run(const SetupStep& setup) = 0;
  // From any thread: runs `job` on the main thread, in the loop's turn (jobs posted before run() wait for
  // the loop). False when it cannot (the loop has ended).
  virtual bool post_to_main_thread(std::function<void()> job) = 0;
};

// The shell of this platform (GTK 3 + WebKitGTK on Linux, Win32 on Windows). Nothing runs until run().
std::unique_ptr<Shell> make_shell(ShellConfig config);

}  // namespace morvane::shell
