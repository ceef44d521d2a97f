// The Windows shell of this build: the application and its windows exist, but no web view engine is
// linked in yet, so run() reports that the application cannot be built and the process ends with the
// start-failure status.
#include <memory>
#include <string>
#include <utility>

#include "platform/shell.h"

namespace morvane::platform {
namespace {

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(ShellConfig config) : config_(std::move(config)) {}

  void set_call_handler(CallHandler handler) override { call_handler_ = std::move(handler); }
  void set_event_handler(EventHandler handler) override { event_handler_ = std::move(handler); }

  RunResult run(const SetupStep&) override {
    return RunResult{false, 0, "this build of the Windows shell has no web view engine"};
  }

  CreateWindowResult create_window(const WindowSpec& spec) override {
    return CreateWindowResult{nullptr, "cannot create window " + spec.label + ": no web view engine"};
  }
  Window* window(std::string_view) override { return nullptr; }
  void request_exit(int) override {}

 private:
  ShellConfig config_;
  CallHandler call_handler_;
  EventHandler event_handler_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  return std::make_unique<Win32Shell>(std::move(config));
}

}  // namespace morvane::platform
