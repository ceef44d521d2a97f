// Runs the GTK shell in one of two modes and prints what happened as one JSON object:
//   fail-setup  the set-up step creates a window and then fails: run() must report it (the caller exits 101)
//   threads     window operations from a worker thread while the loop runs (answered in order) and after
//               it has ended (failing at once instead of waiting)
#include <glib.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_shell.h"

namespace {

using namespace morvane;

shell::ShellConfig config() {
  shell::ShellConfig c;
  c.site_origin = "http://127.0.0.1:1";
  c.pages = [](std::string_view, std::string_view) -> std::optional<shell::ServedPage> {
    return shell::ServedPage{"<!doctype html><title>probe</title><p>probe</p>", "text/html",
                             "default-src 'self'"};
  };
  return c;
}

platform::WindowSpec spec(const std::string& label, bool visible) {
  platform::WindowSpec s;
  s.label = label;
  s.page = "probe.html";
  s.title = "Shell probe " + label;
  s.inner_size = platform::Size{1000, 700};
  s.visible = visible;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "threads";
  shell::gtk::GtkShell shell(config());
  nlohmann::json out;
  g_timeout_add_seconds(
      60, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);

  if (mode == "fail-setup") {
    auto result = shell.run([](platform::App& app) -> std::optional<std::string> {
      if (!app.create_window(spec("main", true)).window) return "the window was not created";
      return "the second window cannot be created";
    });
    out = {{"ok", result.ok}, {"status", result.status}, {"error", result.error}};
    std::cout << out.dump() << std::endl;
    std::_Exit(result.ok ? 0 : 101);
  }

  std::thread worker;
  nlohmann::json during = nlohmann::json::array();
  platform::Window* window = nullptr;
  auto result = shell.run([&](platform::App& app) -> std::optional<std::string> {
    window = app.create_window(spec("main", true)).window;
    if (!window) return "no window";
    worker = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      bool resized = window->set_inner_size(platform::Size{1000, 700});
      auto size = window->inner_size();
      auto scale = window->scale_factor();
      auto monitor = window->monitor_size();
      auto handle = window->native_handle();
      during = {resized, size ? nlohmann::json{size->width, size->height} : nlohmann::json(),
                scale ? nlohmann::json(*scale) : nlohmann::json(),
                monitor ? nlohmann::json{monitor->width, monitor->height} : nlohmann::json(),
                std::holds_alternative<platform::X11Handle>(handle)};
      app.request_exit(7);
    });
    return std::nullopt;
  });
  worker.join();
  // The loop has ended: a worker's operations fail at once.
  nlohmann::json after;
  std::thread late([&] {
    auto started = std::chrono::steady_clock::now();
    bool shown = window->show();
    auto size = window->inner_size();
    bool evaluated = window->eval("1");
    auto handle = window->native_handle();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    after = {shown, size.has_value(), evaluated, std::holds_alternative<platform::HandleError>(handle),
             ms.count()};
  });
  late.join();
  out = {{"ok", result.ok}, {"status", result.status}, {"during", during}, {"after", after}};
  std::cout << out.dump() << std::endl;
  std::_Exit(0);
}
