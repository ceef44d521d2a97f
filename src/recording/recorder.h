// The gameplay recorder as the command bridge sees it: start, stop and status of a recording of the
// calling window. The implementation keeps RecordingState behind a Guarded lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/window.h"
#include "recording/encoder_command.h"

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

// The recorder of this platform: the encoder lies in `app_folder`, the recordings folder and the log in
// `files_folder`.
std::unique_ptr<Recorder> make_recorder(const std::filesystem::path& app_folder,
                                        const std::filesystem::path& files_folder);

// Error texts answered to the page.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kAlreadyRecording = "Already recording";
inline constexpr std::string_view kNotRecording = "Not recording";
inline constexpr std::string_view kHandleFailed = "Failed to get window handle: ";
inline constexpr std::string_view kStartFailed = "Failed to start ffmpeg: ";

// How long a stop waits for the encoder: after "q" and the closed pipe, `finish` for it to write its
// file and exit; then it is asked to terminate and given `terminate_grace`; then it is killed and
// given `kill_grace` to be collected. The answer and the log line come whatever happened.
struct StopLimits {
  std::chrono::milliseconds finish{10000};
  std::chrono::milliseconds terminate_grace{2000};
  std::chrono::milliseconds kill_grace{2000};
};

using ProcessStarter = std::function<platform::ChildStart(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args)>;

// Everything the recorder takes from outside, so that tests can replace it.
struct RecorderEnv {
  std::filesystem::path app_folder;                              // holds the encoder
  std::filesystem::path files_folder;                            // holds "recordings"; empty: app_folder
  std::function<std::chrono::system_clock::time_point()> clock;  // names the video file
  ProcessStarter start_process;
  std::function<void(std::string_view)> log;  // one line of the general diagnostic log
  EncoderPlatform encoder = native_encoder_platform();
  StopLimits limits;
};

// The real clock, process starter and log (audio_debug.log in `files_folder`) of this platform.
RecorderEnv default_recorder_env(const std::filesystem::path& app_folder,
                                 const std::filesystem::path& files_folder);

std::unique_ptr<Recorder> make_recorder(RecorderEnv env);

}  // namespace morvane::recording
