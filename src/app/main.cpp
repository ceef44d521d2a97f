// The process entry: the start-up sequence, the run of the shell and the exit.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/window_events.h"
#include "base/app_config.h"
#include "base/debug_log.h"
#include "base/folders.h"
#include "bridge/dispatch.h"
#include "bridge/lane_executor.h"
#include "bridge/page_api.h"
#include "pages/page_response.h"
#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "presence/presence.h"
#include "recording/recorder.h"
#include "shell/shell.h"
#include "windows/display_settings.h"
#include "windows/setup_windows.h"

namespace {

using namespace morvane;

// Ends the process now. Worker threads may still run (a call waiting on the encoder, a presence
// answer): no destructor of shared objects runs under them.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // `--version` and `--help` print and start nothing; MORVANE_WEB_INSPECTOR=1 turns the web inspector on
  // in the game window. Other arguments are named on the error stream and in the log, and the game
  // starts as without them.
  const CommandLine command_line = read_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
  if (command_line.action != CommandLine::Action::kRun || !command_line.unknown.empty())
    platform::use_parent_console();
  if (command_line.action == CommandLine::Action::kVersion) {
    std::cout << version_text() << std::endl;
    return 0;
  }
  if (command_line.action == CommandLine::Action::kHelp) {
    std::cout << usage_text() << std::flush;
    return 0;
  }
  for (const std::string& argument : command_line.unknown) {
    std::cerr << unknown_argument_line(argument) << std::endl;
    write_debug_line("STARTUP: " + unknown_argument_line(argument));
  }

  // 1-2. The display settings, read once; the per-user data folder is created on the way, and what an
  // interrupted save of an earlier run left there is removed.
  remove_stale_temp_files(display_config_path().parent_path());
  DisplaySettings settings = load_display_settings();

  // 3. The shell (nothing runs until run()) and the command handler. The dispatcher is made once the
  // shared states below exist; no call can arrive before the windows are set up.
  shell::ShellConfig config;
  config.site_origin = std::string(site_origin());
  config.page_api_script = std::string(bridge::page_api_script());
  config.pages = pages::serve_packaged_page;
  config.web_inspector =
      platform::environment_variable("MORVANE_WEB_INSPECTOR") == std::optional<std::string>("1");
  std::unique_ptr<shell::Shell> shell_owner = shell::make_shell(std::move(config));
  shell::Shell& shell = *shell_owner;
  bridge::LaneExecutor executor;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  shell.set_call_handler([&dispatcher](std::string_view command, const nlohmann::json& args,
                                       platform::Window& caller, bridge::ReplyFn reply) {
    if (!dispatcher) {
      reply(bridge::Reply{false, nullptr, "Command " + std::string(command) + " not found"});
      return;
    }
    dispatcher->dispatch(command, args, caller, std::move(reply));
  });
  // What nobody sees starts now and goes on during the presence wait: the toolkit, the engine and its web
  // process. The windows and their pages still come only with run(), after the presence step.
  shell.prepare();

  // 4-6. Discord presence (synchronous, includes its 500 ms wait), then the recorder.
  const auto files = files_folder();
  std::unique_ptr<presence::Presence> presence = presence::start_presence(files);
  std::unique_ptr<recording::Recorder> recorder = recording::make_recorder(application_folder(), files);
  dispatcher = std::make_unique<bridge::Dispatcher>(bridge::Services{shell, *presence, *recorder}, executor);

  // 7-8. The set-up step and the window-event handler.
  auto setup = [settings = std::move(settings)](platform::App& app) mutable {
    return windows::setup_windows(app, std::move(settings));
  };
  shell.set_event_handler([&shell](platform::Window& window, platform::WindowEvent event) {
    handle_window_event(shell, window, event);
  });

  // 9. Run until an exit is requested.
  shell::RunResult result = shell.run(setup);
  if (!result.ok) {
    // The log keeps the whole text also when a message box told the player less.
    const std::string error = "error while running " + std::string(kProductName) + ": " + result.error;
    write_debug_line("STARTUP: " + error);
    std::cerr << error << std::endl;
    end_process(101);
  }
  // A running recording is finished so that its file stays playable.
  recorder->stop_for_exit();
  end_process(result.status);
}
