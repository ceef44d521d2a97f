// The gameplay recorder as the command bridge sees it: start, stop and status of a recording of the
// calling window. The implementation keeps RecordingState behind a Guarded lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/window.h"

namespace morvane::recording {

// A recorder answer: the video file path on success, or the error text.
struct Outcome {
  bool ok = false;
  std::string text;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual Outcome start(platform::Window& caller) = 0;  // may wait (starts a process)
  virtual Outcome stop() = 0;                           // may wait (the encoder finishing its file)
  virtual bool status() = 0;                            // waits while a start or stop holds the lock
  // Finishes a running recording before the process ends, so the file stays playable.
  virtual void stop_for_exit() = 0;
};

// The recorder of this platform: the recordings folder and the encoder lie in `app_folder`.
std::unique_ptr<Recorder> make_recorder(const std::filesystem::path& app_folder);

}  // namespace morvane::recording
