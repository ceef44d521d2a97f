#include "bridge/dispatch.h"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "base/debug_log.h"
#include "bridge/command_table.h"
#include "windows/display_settings.h"

namespace morvane::bridge {

struct Dispatcher::State {
  Services services;
  Hooks hooks;
};

namespace {

Hooks with_defaults(Hooks hooks) {
  if (!hooks.log) hooks.log = [](std::string_view line) { write_debug_line(line); };
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  if (!hooks.save_display) {
    hooks.save_display = [](std::string_view mode, std::string_view resolution) {
      save_display_config(mode, resolution);
    };
  }
  return hooks;
}

Reply failure(std::string text) {
  return Reply{false, nullptr, std::move(text)};
}

// One call's answer, given exactly once: the first answer wins, later ones are ignored, and a call
// whose job is destroyed without having run (the executor shut down) is answered with an error.
class PendingCall {
 public:
  PendingCall(std::string name, ReplyFn reply) : name_(std::move(name)), reply_(std::move(reply)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    // The failure text is made only for a call that was never answered.
    if (!answered_.load()) answer(failure("command " + name_ + " failed: the application is shutting down"));
  }

  const std::string& name() const { return name_; }

  void answer(Reply reply) noexcept {
    if (answered_.exchange(true)) return;
    try {
      if (reply_) reply_(std::move(reply));
    } catch (...) {
      // The shell's reply function owns its errors; the call has had its one answer.
    }
  }

 private:
  std::string name_;
  ReplyFn reply_;
  std::atomic<bool> answered_{false};
};

std::string failure_text(const std::string& name, std::exception_ptr error) {
  std::string text = "command " + name + " failed: ";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "unknown error";
  }
  return text;
}

Reply run_body(const Command& command, const Services& services, const Hooks& hooks, platform::Window& window,
               const Arguments& args) {
  try {
    return command.body(CallContext{services, window, hooks}, args);
  } catch (...) {
    return failure(failure_text(std::string(command.name), std::current_exception()));
  }
}

}  // namespace

Dispatcher::Dispatcher(Services services, Executor& executor, Hooks hooks)
    : state_(std::make_shared<const State>(State{services, with_defaults(std::move(hooks))})),
      executor_(executor) {}

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, platform::Window& caller,
                          ReplyFn reply) {
  std::shared_ptr<PendingCall> call;
  try {
    call = std::make_shared<PendingCall>(std::string(name), std::move(reply));
    const Command* command = find_command(name);
    if (command == nullptr) {
      call->answer(failure("Command " + std::string(name) + " not found"));
      return;
    }
    auto read = read_arguments(*command, args);
    if (auto* error = std::get_if<ArgumentError>(&read)) {
      call->answer(failure(std::move(error->text)));
      return;
    }
    auto& values = std::get<Arguments>(read);
    // A body that only waits behind its lane runs at once when the lane is idle: no hand-off to a worker
    // and back, and nothing of its lane that it could overtake.
    if (command->lane == Lane::kImmediate || (command->at_once_when_idle && executor_.idle(command->lane))) {
      call->answer(run_body(*command, state_->services, state_->hooks, caller, values));
      return;
    }
    auto values_ptr = std::make_shared<const Arguments>(std::move(values));
    executor_.post(command->lane,
                   [state = state_, command, window = &caller, values = std::move(values_ptr), call] {
                     call->answer(run_body(*command, state->services, state->hooks, *window, *values));
                   });
  } catch (...) {
    if (call) {
      call->answer(failure(failure_text(call->name(), std::current_exception())));
    } else if (reply) {
      // No PendingCall could be made (out of memory): the reply function was not handed over yet.
      try {
        reply(failure(failure_text(std::string(name), std::current_exception())));
      } catch (...) {
      }
    }
  }
}

}  // namespace morvane::bridge
