// A recording fake of the platform layer and of the presence and recorder services. Every call is
// logged in order as text ("set_inner_size 1280x720", "center", "show", "eval <script>"); what reads
// answer and which operations fail is set by the test. Safe to call from worker threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window.h"
#include "presence/presence.h"
#include "recording/recorder.h"

namespace morvane::test {

// An ordered, thread-safe list of call texts.
class CallLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label, std::shared_ptr<CallLog> shared = nullptr);

  // What the reads answer (nullopt: the read fails). Set these before the window is used.
  std::optional<double> scale = 1.0;
  std::optional<platform::Size> monitor = platform::Size{1920, 1080};
  std::optional<platform::Size> inner = platform::Size{1280, 720};
  std::optional<bool> fullscreen = false;
  platform::NativeHandle handle = platform::X11Handle{0x2a00007, ":99"};
  // Operations (by name: "set_inner_size", "center", "eval", ...) that report failure.
  std::set<std::string> failing;

  // Every call on this window, reads included ("scale_factor", "monitor_size", ...), in order.
  std::vector<std::string> calls() const { return log_.entries(); }
  // The calls that change something (reads left out).
  std::vector<std::string> actions() const;
  // The scripts handed to eval, in order.
  std::vector<std::string> scripts() const;

  std::string_view label() const override { return label_; }
  std::optional<double> scale_factor() override;
  std::optional<platform::Size> monitor_size() override;
  std::optional<platform::Size> inner_size() override;
  std::optional<bool> is_fullscreen() override;
  bool set_inner_size(platform::Size logical) override;
  bool center() override;
  bool maximize() override;
  bool unmaximize() override;
  bool show() override;
  bool set_decorations(bool on) override;
  bool set_fullscreen(bool on) override;
  bool focus() override;
  bool bring_to_front() override;
  bool eval(std::string script) override;
  platform::NativeHandle native_handle() override;

 private:
  bool record(const std::string& operation, const std::string& detail = {});

  std::string label_;
  std::shared_ptr<CallLog> shared_;
  CallLog log_;
};

class FakeApp : public platform::App {
 public:
  FakeApp();

  // A window that create_window will hand out for its label, configurable before it exists.
  FakeWindow& prepare(const std::string& label);
  // A window that exists at once.
  FakeWindow& add_window(const std::string& label);
  FakeWindow* find(const std::string& label);

  // Labels whose creation fails, with the shell's error text.
  std::map<std::string, std::string> create_failures;

  // App calls ("create_window main", "request_exit 0") and every window call prefixed by its label
  // ("main: show"), all in one order.
  std::vector<std::string> journal() const { return journal_->entries(); }
  std::vector<platform::WindowSpec> created_specs() const;
  std::vector<int> exit_requests() const;

  platform::CreateWindowResult create_window(const platform::WindowSpec& spec) override;
  platform::Window* window(std::string_view label) override;
  void request_exit(int status) override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CallLog> journal_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> prepared_;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<platform::WindowSpec> specs_;
  std::vector<int> exits_;
};

class FakePresence : public presence::Presence {
 public:
  // Runs inside update before it is recorded (to block or throw).
  std::function<void(const nlohmann::json&)> on_update;
  void update(const nlohmann::json& data) override;
  std::vector<nlohmann::json> updates() const;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> updates_;
};

class FakeRecorder : public recording::Recorder {
 public:
  recording::Outcome start_outcome{true, "/app/recordings/recording_20260101_120000.mp4"};
  recording::Outcome stop_outcome{true, "/app/recordings/recording_20260101_120000.mp4"};
  bool status_answer = false;
  // Runs at the beginning of each call with its name ("start", "stop", "status"), to block or throw.
  std::function<void(std::string_view)> on_call;

  // "start main", "stop", "status", "stop_for_exit"
  std::vector<std::string> calls() const { return log_.entries(); }

  recording::Outcome start(platform::Window& caller) override;
  recording::Outcome stop() override;
  bool status() override;
  void stop_for_exit() override;

 private:
  CallLog log_;
};

}  // namespace morvane::test
