// A shell window for the shared shell tests: the toolkit part is a list of the scripts it ran (with the
// thread that ran them) and a switch for whether the native window exists.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "shell/shell_window.h"

namespace morvane::shell::test {

class TestShellWindow final : public ShellWindow {
 public:
  TestShellWindow(MainThreadQueue& main, std::string label, std::vector<std::string>& events)
      : ShellWindow(main, std::move(label)), events_(events) {}

  bool exists = true;
  std::vector<std::thread::id> script_threads;

  std::optional<double> scale_factor() override { return std::nullopt; }
  std::optional<Size> monitor_size() override { return std::nullopt; }
  std::optional<Size> inner_size() override { return std::nullopt; }
  std::optional<bool> is_fullscreen() override { return std::nullopt; }
  bool set_inner_size(Size) override { return false; }
  bool center() override { return false; }
  bool maximize() override { return false; }
  bool unmaximize() override { return false; }
  bool show() override { return false; }
  bool set_decorations(bool) override { return false; }
  bool set_fullscreen(bool) override { return false; }
  bool focus() override { return false; }
  bool bring_to_front() override { return false; }
  NativeHandle native_handle() override { return HandleError{"none"}; }

 private:
  bool alive() const override { return exists; }
  void run_script(const std::string& script) override {
    script_threads.push_back(std::this_thread::get_id());
    events_.push_back("script " + script);
  }

  std::vector<std::string>& events_;
};

}  // namespace morvane::shell::test
