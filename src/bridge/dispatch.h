// The command bridge's contract with the shell. The shell hands every page call to Dispatcher::dispatch
// together with the calling window and a reply function; the dispatcher reads the arguments, runs the
// body (at once, or on a worker lane for bodies that may wait) and answers exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/window.h"
#include "presence/presence.h"
#include "recording/recorder.h"

namespace morvane::bridge {

// The answer to one call: a JSON value, or an error string that rejects the page's promise.
struct Reply {
  bool ok = true;
  nlohmann::json value;  // when ok
  std::string error;     // when !ok
};

// Thread-safe; the shell carries the answer to its main thread. Called exactly once per call.
using ReplyFn = std::function<void(Reply)>;

// Where a body runs. kImmediate bodies never wait and run on the calling (UI) thread at once, in
// arrival order. Each other lane is one serial worker: calls on a lane keep their order, and a lane
// that waits (a recording stop) never holds up another (a resize).
enum class Lane { kImmediate, kWindow, kRecording, kPresence };

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(Lane lane, std::function<void()> job) = 0;  // never kImmediate
};

struct Services {
  platform::App& app;
  presence::Presence& presence;
  recording::Recorder& recorder;
};

class Dispatcher {
 public:
  Dispatcher(Services services, Executor& executor);
  // Handles one call. Unknown names are answered with "Command NAME not found"; argument errors with
  // the argument error; everything else by the command's body. Never throws.
  void dispatch(std::string_view name, const nlohmann::json& args, platform::Window& caller, ReplyFn reply);

 private:
  Services services_;
  Executor& executor_;
};

}  // namespace morvane::bridge
