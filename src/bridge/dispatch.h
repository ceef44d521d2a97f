// The command bridge's contract with the shell. The shell hands every page call to Dispatcher::dispatch
// together with the calling window and a reply function; the dispatcher reads the arguments, runs the
// body (at once, or on a worker lane for bodies that may wait) and answers exactly once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/reply.h"
#include "platform/window.h"
#include "presence/presence.h"
#include "recording/recorder.h"

namespace morvane::bridge {

// Where a body runs. kImmediate bodies never wait and run on the calling (UI) thread at once, in
// arrival order. Each other lane is one serial worker: calls on a lane keep their order, and a lane
// that waits (a recording stop) never holds up another (a resize). A body of a lane that never waits by
// itself (a state read) runs at once on the calling thread while its lane is idle.
enum class Lane { kImmediate, kWindow, kRecording, kPresence };

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `job` later on the lane's worker (never kImmediate). A job that is destroyed without having
  // run (the executor shut down first) is fine: the dispatcher then answers the call with an error.
  virtual void post(Lane lane, std::function<void()> job) = 0;
  // True when `lane` has no job queued or running: a call that never waits by itself may then run at
  // once on the calling thread without overtaking an earlier call of its lane. Asked only by the thread
  // that posts. The default never says so.
  virtual bool idle(Lane lane) const {
    (void)lane;
    return false;
  }
};

struct Services {
  platform::App& app;
  presence::Presence& presence;
  recording::Recorder& recorder;
};

// Side effects of the bodies that tests replace. An empty function means the real one: the diagnostic
// log (write_debug_line), a real pause (std::this_thread::sleep_for) and the display settings writer
// (save_display_config).
struct Hooks {
  std::function<void(std::string_view line)> log;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view mode, std::string_view resolution)> save_display;
};

class Dispatcher {
 public:
  // `services`, `executor` and the windows must outlive every call handed to dispatch.
  Dispatcher(Services services, Executor& executor, Hooks hooks = {});
  // Handles one call. Unknown names are answered with "Command NAME not found"; argument errors with
  // the argument error; everything else by the command's body. `args` that is not an object counts as
  // an empty object. Never throws; `reply` is called exactly once (also when a body throws).
  void dispatch(std::string_view name, const nlohmann::json& args, platform::Window& caller, ReplyFn reply);

 private:
  struct State;
  std::shared_ptr<const State> state_;
  Executor& executor_;
};

}  // namespace morvane::bridge
