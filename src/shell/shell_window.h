// What the windows of every shell share: the window interface the core calls, carried to the main thread
// from any thread, and the one rule for scripts evaluated in a window's page. A shell's window adapts its
// toolkit only: it says whether the native window still exists, runs a script in the page now, and
// reports its page's loads.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/main_thread_queue.h"
#include "shell/window_types.h"

namespace morvane::shell {

class ShellWindow : public Window {
 public:
  ShellWindow(MainThreadQueue& main, std::string label) : main_(main), label_(std::move(label)) {}
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  std::string_view label() const final { return label_; }

  // The three reads in one trip to the main thread.
  WindowState state() final;

  // Scripts for the window's page, from any thread:
  // - always queued, even on the main thread, so a command's answer goes out before any script it relays
  //   (a page's call runs what it queued right after its answer, as its batch closes);
  // - run in the order given;
  // - held while the window's page is loading (before its first page, after a navigation started, after
  //   its web process ended) and run once the page has loaded, so a script is never lost in a page that
  //   is going away or not there yet.
  // False when the window is gone or the main loop has ended.
  bool eval(std::string script) final;

  // Main thread, from the toolkit's load events: a new page of the window starts loading (or the page
  // was lost with its web process); the page has loaded (its load ended, also when it failed: what the
  // window shows then is the page that scripts reach).
  void page_loading();
  void page_loaded();

 protected:
  // Main thread: whether the native window still exists.
  virtual bool alive() const = 0;
  // Main thread: runs `script` in the window's page now; the page has loaded.
  virtual void run_script(const std::string& script) = 0;

  // Runs a read on the main thread (at once there, otherwise carried and waited for); empty when the
  // window is gone or the loop has ended.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F> {
    auto result = main_.call([this, &f]() -> std::invoke_result_t<F> {
      if (!alive()) return std::nullopt;
      return f();
    });
    if (!result) return std::nullopt;
    return *result;
  }

  // Runs an operation on the main thread as read() does; false when it failed, the window is gone or
  // the loop has ended.
  template <class F>
  bool act(F&& f) {
    auto result = main_.call([this, &f]() -> bool { return alive() && f(); });
    return result && *result;
  }

  MainThreadQueue& main_;

 private:
  void flush();

  std::string label_;
  bool loaded_ = false;           // main thread
  std::deque<std::string> held_;  // main thread: scripts waiting for the page to load
};

}  // namespace morvane::shell
