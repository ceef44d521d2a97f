/*
 * Replaces the windows, the app, presence and the recorder in tests: calls are written down as
 * text, and answers come from fields the test sets. Window operations go through
 * FakeWindow::record(), which writes to the window's own log and to the journal it shares with its
 * FakeApp, so the order across windows can be checked. A window from prepare() stays aside until
 * create_window() hands it out, which lets a test set its answers beforehand. The logs and lists
 * are locked, so worker threads can add to them.
 */
#include "support/fake_platform.h"

#include <string>

namespace morvane::test {
namespace {

std::string size_text(platform::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Operations that only read. actions() leaves them out, so a new read has to be added here or it
// will show up there as an action.
const std::set<std::string>& read_names() {
  static const std::set<std::string> names = {"scale_factor", "monitor_size", "inner_size", "is_fullscreen",
                                              "native_handle"};
  return names;
}

}  // namespace

void CallLog::add(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so a caller can go through it while other threads keep
// adding.
std::vector<std::string> CallLog::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

FakeWindow::FakeWindow(std::string label, std::shared_ptr<CallLog> shared)
    : label_(std::move(label)), shared_(std::move(shared)) {}

// Notes the call first and then tells whether it succeeds, so a failing operation is logged as
// well. Failure is looked up by the bare operation name: set_inner_size in failing matches
// whatever the size. For a window labelled main the journal gets "main: set_inner_size 1280x720"
// and the window's own log the same without the label.
bool FakeWindow::record(const std::string& operation, const std::string& detail) {
  std::string entry = detail.empty() ? operation : operation + " " + detail;
  if (shared_) shared_->add(label_ + ": " + entry);
  log_.add(std::move(entry));
  return failing.count(operation) == 0;
}

std::vector<std::string> FakeWindow::actions() const {
  std::vector<std::string> out;
  for (auto& entry : log_.entries()) {
    // Compares the text before the first space; an entry without a detail has none, and substr
    // then takes all of it.
    if (read_names().count(entry.substr(0, entry.find(' '))) == 0) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> FakeWindow::scripts() const {
  std::vector<std::string> out;
  for (auto& entry : log_.entries()) {
    // Skips the 5 characters of "eval ". An empty script is logged as plain "eval" and so is not
    // listed.
    if (entry.starts_with("eval ")) out.push_back(entry.substr(5));
  }
  return out;
}

std::optional<double> FakeWindow::scale_factor() {
  if (!record("scale_factor")) return std::nullopt;
  return scale;
}
std::optional<platform::Size> FakeWindow::monitor_size() {
  if (!record("monitor_size")) return std::nullopt;
  return monitor;
}
std::optional<platform::Size> FakeWindow::inner_size() {
  if (!record("inner_size")) return std::nullopt;
  return inner;
}
std::optional<bool> FakeWindow::is_fullscreen() {
  if (!record("is_fullscreen")) return std::nullopt;
  return fullscreen;
}
// Only the call is recorded; inner keeps its value, so a test that expects a new size to be read
// back must set it. The same holds for set_fullscreen() and fullscreen.
bool FakeWindow::set_inner_size(platform::Size logical) {
  return record("set_inner_size", size_text(logical));
}
bool FakeWindow::center() {
  return record("center");
}
bool FakeWindow::maximize() {
  return record("maximize");
}
bool FakeWindow::unmaximize() {
  return record("unmaximize");
}
bool FakeWindow::show() {
  return record("show");
}
bool FakeWindow::set_decorations(bool on) {
  return record("set_decorations", on ? "true" : "false");
}
bool FakeWindow::set_fullscreen(bool on) {
  return record("set_fullscreen", on ? "true" : "false");
}
bool FakeWindow::focus() {
  return record("focus");
}
bool FakeWindow::eval(std::string script) {
  return record("eval", script);
}
bool FakeWindow::bring_to_front() {
  return record("bring_to_front");
}
platform::NativeHandle FakeWindow::native_handle() {
  if (!record("native_handle")) return platform::HandleError{"the window is gone"};
  return handle;
}

FakeApp::FakeApp() : journal_(std::make_shared<CallLog>()) {}

// Repeated calls give the same window until create_window() takes it. The reference stays valid
// after that, since only the owning pointer moves, but find() does not see the window before then.
FakeWindow& FakeApp::prepare(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = prepared_[label];
  if (!slot) slot = std::make_unique<FakeWindow>(label, journal_);
  return *slot;
}

// Puts a window straight among the live ones, with no spec or journal entry for its creation; a
// later create_window() with that label is refused.
FakeWindow& FakeApp::add_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = windows_[label];
  if (!slot) slot = std::make_unique<FakeWindow>(label, journal_);
  return *slot;
}

FakeWindow* FakeApp::find(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<platform::WindowSpec> FakeApp::created_specs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return specs_;
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exits_;
}

platform::CreateWindowResult FakeApp::create_window(const platform::WindowSpec& spec) {
  journal_->add("create_window " + spec.label);
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored before the checks, so refused attempts appear in created_specs() too. A failure set by
  // the test comes before the check for a duplicate label.
  specs_.push_back(spec);
  if (auto failure = create_failures.find(spec.label); failure != create_failures.end()) {
    return {nullptr, failure->second};
  }
  if (windows_.count(spec.label) != 0)
    return {nullptr, "a window labelled " + spec.label + " already exists"};
  std::unique_ptr<FakeWindow> window;
  if (auto it = prepared_.find(spec.label); it != prepared_.end()) {
    window = std::move(it->second);
    prepared_.erase(it);
  } else {
    window = std::make_unique<FakeWindow>(spec.label, journal_);
  }
  FakeWindow* raw = window.get();
  windows_[spec.label] = std::move(window);
  // The app keeps ownership; the caller gets a plain pointer.
  return {raw, {}};
}

platform::Window* FakeApp::window(std::string_view label) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void FakeApp::request_exit(int status) {
  journal_->add("request_exit " + std::to_string(status));
  std::lock_guard<std::mutex> lock(mutex_);
  exits_.push_back(status);
}

void FakePresence::update(const nlohmann::json& data) {
  // Runs before the data is stored and outside the lock, so the callback may call updates() and
  // will not find this entry there yet.
  if (on_update) on_update(data);
  std::lock_guard<std::mutex> lock(mutex_);
  updates_.push_back(data);
}

std::vector<nlohmann::json> FakePresence::updates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updates_;
}

recording::Outcome FakeRecorder::start(platform::Window& caller) {
  // The hook runs before the call is logged, so the log does not hold this call while the hook is
  // running.
  if (on_call) on_call("start");
  log_.add("start " + std::string(caller.label()));
  return start_outcome;
}

recording::Outcome FakeRecorder::stop() {
  if (on_call) on_call("stop");
  log_.add("stop");
  return stop_outcome;
}

bool FakeRecorder::status() {
  if (on_call) on_call("status");
  log_.add("status");
  return status_answer;
}

void FakeRecorder::stop_for_exit() {
  log_.add("stop_for_exit");
}

}  // namespace morvane::test
