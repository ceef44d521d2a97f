// The process entry: the start-up sequence, the run of the shell and the exit.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/crash_evidence.h"
#include "app/single_instance.h"
#include "app/window_events.h"
#include "base/app_config.h"
#include "base/debug_log.h"
#include "base/folders.h"
#include "bridge/dispatch.h"
#include "bridge/lane_executor.h"
#include "bridge/page_api.h"
#include "pages/page_response.h"
#include "platform/crash_handler.h"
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

#ifdef MORVANE_TEST_HOOKS
// Test builds only: MORVANE_TEST_CRASH=segv (Windows: an access violation) or abort crashes the process on
// purpose, as a bug would.
void crash_for_test() {
  const auto kind = platform::environment_variable("MORVANE_TEST_CRASH");
  if (!kind) return;
  if (*kind == "segv") {
    volatile int* volatile address = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(16));
    *address = 1;
  }
  if (*kind == "abort") std::abort();
}
#endif

// Main thread, when another copy asked for the game: the game window comes to the front.
void activate_game_window(shell::Shell& shell) {
  platform::Window* window = shell.window(kMainWindowLabel);
  if (window && window->bring_to_front()) {
    write_debug_line("INSTANCE: another copy was started; the game window was brought to the front");
  } else {
    write_debug_line("INSTANCE: another copy was started; there is no game window to bring to the front yet");
  }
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
  for (const std::string& argument : command_line.unknown)
    std::cerr << unknown_argument_line(argument) << std::endl;

  // 0. One copy per user session, before anything else is touched (presence, settings, logs): a copy
  // started while another runs asks that one to bring its game window to the front and ends.
  InstanceDecision instance = decide_instance(*make_platform_instance_system(kProductName));
  if (instance.role == InstanceRole::kSecond) end_process(0);
  if (instance.role == InstanceRole::kNoAnswer) {
    // The other copy is alive (it holds the lock) but does not answer: a second game beside it would
    // fight it over the settings, the logs and Discord, so none is started.
    std::cerr << "error while running " << kProductName
              << ": another copy is running but did not answer within 5 s" << std::endl;
    end_process(101);
  }
  if (instance.role == InstanceRole::kUnguarded)
    write_debug_line("INSTANCE: running without the one-copy guard: " + instance.reason);
  else if (!instance.listener)
    write_debug_line(
        "INSTANCE: the one-copy endpoint cannot be opened; later copies will not reach this one");
  else if (instance.took_over)
    write_debug_line(
        "INSTANCE: took over the endpoint left by a copy that ended without closing it (a crash or a kill)");
  for (const std::string& argument : command_line.unknown)
    write_debug_line("STARTUP: " + unknown_argument_line(argument));
  if (std::string note = site_origin_note(); !note.empty()) {
    std::cerr << note << std::endl;
    write_debug_line("STARTUP: " + note);
  }

  // Crash evidence: this run's handler, then what earlier runs left (reported once, the newest kept).
  {
    const std::filesystem::path crashes = crash_folder(files_folder());
    std::error_code ignored;
    std::filesystem::create_directories(crashes, ignored);
    platform::install_crash_handler(crashes / crash_file_name(std::chrono::system_clock::now()));
    for (const std::string& name : take_new_crash_files(crashes))
      write_debug_line("CRASH: previous run left " + (crashes / name).string());
  }
#ifdef MORVANE_TEST_HOOKS
  crash_for_test();
#endif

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
  // The web engine's folders; an earlier version's are moved into place first.
  WebEngineFolders web_folders = web_engine_folders();
  for (const std::string& note : web_folders.notes) write_debug_line("STARTUP: " + note);
  config.web_data_folder = web_folders.data;
  config.web_cache_folder = web_folders.cache;
  config.web_inspector =
      platform::environment_variable("MORVANE_WEB_INSPECTOR") == std::optional<std::string>("1");
  std::unique_ptr<shell::Shell> shell_owner = shell::make_shell(std::move(config));
  shell::Shell& shell = *shell_owner;
  // Requests of later copies, accepted on a worker and handed to the main thread.
  const bool serving = instance.listener != nullptr;
  InstanceServer instance_server(std::move(instance.listener), [&shell] {
    shell.post_to_main_thread([&shell] { activate_game_window(shell); });
  });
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
  // A normal end leaves no endpoint behind (the lock is still ours until the process ends).
  if (instance.role == InstanceRole::kFirst && serving) {
    if (auto names = platform::instance_names(kProductName)) platform::remove_instance_endpoint(*names);
  }
  end_process(result.status);
}
