#include "shell/shell_window.h"

#include <utility>

namespace morvane::shell {

WindowState ShellWindow::state() {
  // One trip to the main thread; there each read runs at once.
  auto state = main_.call([this] { return WindowState{is_fullscreen(), inner_size(), monitor_size()}; });
  return state.value_or(WindowState{});
}

bool ShellWindow::eval(std::string script) {
  if (main_.is_current() && !alive()) return false;
  return main_.post([this, script = std::move(script)]() mutable {
    if (!alive()) return;
    if (!loaded_ || !held_.empty()) {
      held_.push_back(std::move(script));
      if (loaded_) flush();
      return;
    }
    run_script(script);
  });
}

void ShellWindow::page_loading() {
  loaded_ = false;
}

void ShellWindow::page_loaded() {
  loaded_ = true;
  flush();
}

void ShellWindow::flush() {
  // A script run here may start a navigation; what is left then waits for that page.
  while (loaded_ && !held_.empty() && alive()) {
    std::string script = std::move(held_.front());
    held_.pop_front();
    run_script(script);
  }
}

}  // namespace morvane::shell
