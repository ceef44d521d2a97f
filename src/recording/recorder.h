// The gameplay recorder as the command bridge sees it: start, stop and status of a recording of the
// calling window. The implementation keeps RecordingState behind a Guarded lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
// After kStartFailed: the encoder started but ended while the start watched it; then its exit status.
inline constexpr std::string_view kEndedAtOnce = "it exited at once";
// A stop whose encoder left no video file (none, or an empty one): kRecorderFailed, kNoVideo, then its exit
// status.
inline constexpr std::string_view kRecorderFailed = "Recorder failed: ";
inline constexpr std::string_view kNoVideo = "ffmpeg wrote no video file";

// "exit status N" (codes above 0xFFFF, such as a Windows crash status, in hexadecimal), "signal N", or
// "unknown exit status" when the end was not seen; in parentheses after kEndedAtOnce and kNoVideo.
std::string exit_status_text(const std::optional<platform::ExitStatus>& status);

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
  // How long a start watches the encoder it started, on the recorder's lane (never the UI thread). An
  // encoder that has opened the window and its output begins writing the video file: the start answers
  // then, usually within a few hundred milliseconds. One that ends first (arguments it rejects, a window
  // it cannot capture, a program that is no encoder) made no recording, and the start is a failure;
  // such an encoder fails within a moment of starting. One still running at the limit counts as
  // recording, so a slow machine's start is not refused; an encoder that ends later is found at the stop.
  std::chrono::milliseconds start_watch{2000};
};

// The real clock, process starter and log (audio_debug.log in `files_folder`) of this platform.
RecorderEnv default_recorder_env(const std::filesystem::path& app_folder,
                                 const std::filesystem::path& files_folder);

std::unique_ptr<Recorder> make_recorder(RecorderEnv env);

}  // namespace morvane::recording
