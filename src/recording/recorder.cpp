#include "recording/recorder.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug_log.h"
#include "base/log_text.h"
#include "platform/process_info.h"
#include "recording/path_text.h"
#include "recording/video_file_name.h"
#include "util/guarded.h"

namespace morvane::recording {
namespace {

// Idle: both absent. Recording: both present.
struct RecordingState {
  std::unique_ptr<platform::ChildProcess> process;
  std::optional<std::string> output_path;
  std::filesystem::path output_file;  // the file output_path names
};

// True when `file` holds something: the encoder wrote at least part of a video.
bool has_video(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return !ec && size > 0;
}

Outcome failure(std::string_view text) {
  return Outcome{false, std::string(text)};
}

// The system's error text of a file-system failure. A system_category code is the platform's own
// (errno on POSIX, a Win32 code on Windows); a generic_category code is an errno value, which is what
// this C++ library reports for most file-system calls even on Windows, so it is named by its message.
std::string filesystem_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return platform::os_error_text(ec.value());
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The output path as handed to the encoder: the path's own bytes where paths are bytes, else its text.
template <class Path>
std::string encoder_argument(const Path& video, const std::string& text) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    return video.native();
  } else {
    return text;
  }
}

// An empty file the encoder created but never wrote is not left behind as a video.
void remove_if_empty(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec) {
    std::filesystem::remove(file, ec);
  }
}

class GuardedRecorder final : public Recorder {
 public:
  explicit GuardedRecorder(RecorderEnv env) : env_(std::move(env)) {}
  GuardedRecorder(const GuardedRecorder&) = delete;
  GuardedRecorder& operator=(const GuardedRecorder&) = delete;

  // A recording still running when the recorder goes away is finished, not cut off.
  ~GuardedRecorder() override { stop_for_exit(); }

  Outcome start(platform::Window& caller) override {
    return answer([&](RecordingState& state) { return start_locked(state, caller); });
  }

  Outcome stop() override {
    return answer([&](RecordingState& state) { return stop_locked(state); });
  }

  bool status() override {
    try {
      return state_.with_lock([](RecordingState& state) { return state.process != nullptr; }).value_or(false);
    } catch (...) {
      return false;
    }
  }

  void stop_for_exit() override {
    try {
      state_.with_lock([&](RecordingState& state) {
        if (state.process) stop_locked(state);
      });
    } catch (...) {
      // The lock is now broken; nothing more can be done at exit.
    }
  }

 private:
  // Runs `body` holding the lock. A broken lock answers kPoisonedLock. A body that throws breaks the
  // lock (later calls see it) and its own call answers with what went wrong; nothing escapes.
  template <class Body>
  Outcome answer(Body&& body) {
    try {
      return state_.with_lock(std::forward<Body>(body)).value_or(failure(kPoisonedLock));
    } catch (const std::exception& e) {
      return failure(std::string(kRecorderFailed) + e.what());
    } catch (...) {
      return failure("Recorder failed");
    }
  }

  Outcome start_locked(RecordingState& state, platform::Window& caller) {
    if (state.process) return failure(kAlreadyRecording);

    // The folder stays in place when a later step fails.
    const auto folder = (env_.files_folder.empty() ? env_.app_folder : env_.files_folder) / "recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failure(filesystem_error_text(ec));

    const std::string name = video_file_name(env_.clock());
    const auto video = folder / std::u8string(name.begin(), name.end());
    // The page and the log get text; the encoder gets the path itself where the platform's paths are
    // bytes, so a folder name that is not valid text still names the right file.
    std::string text = path_text(video);
    const std::string encoder_output = encoder_argument(video, text);

    const platform::NativeHandle handle = caller.native_handle();
    if (const auto* error = std::get_if<platform::HandleError>(&handle)) {
      return failure(std::string(kHandleFailed) + error->reason);
    }
    auto arguments = env_.encoder.arguments(handle, encoder_output);
    if (const auto* wrong_kind = std::get_if<std::string>(&arguments)) return failure(*wrong_kind);

    const auto encoder = env_.app_folder / env_.encoder.encoder_file;
    if (!std::filesystem::exists(encoder, ec)) return failure(env_.encoder.not_found_text);

    platform::ChildStart started = env_.start_process(encoder, std::get<std::vector<std::string>>(arguments));
    if (!started.process) return failure(std::string(kStartFailed) + started.error);
    if (ended_at_once(*started.process, video)) {
      const std::string status = exit_status_text(started.process->exit_status());
      started.process.reset();
      remove_if_empty(video);
      env_.log("Recording not started: " + log_text(text) + ": ffmpeg exited at once (" + status + ")");
      return failure(std::string(kStartFailed) + std::string(kEndedAtOnce) + " (" + status + ")");
    }

    env_.log("Recording started: " + log_text(text));  // a folder name may hold a line feed
    state.process = std::move(started.process);
    state.output_path = text;
    state.output_file = video;
    return Outcome{true, std::move(text)};
  }

  // Watches a new encoder until it has begun writing `video` (it records) or has ended (it did not), at
  // most start_watch; one still running then counts as recording.
  bool ended_at_once(platform::ChildProcess& process, const std::filesystem::path& video) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + env_.start_watch;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (process.wait_for(std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(50)))) {
        return true;
      }
      if (has_video(video) || Clock::now() >= deadline) return false;
    }
  }

  Outcome stop_locked(RecordingState& state) {
    if (!state.process) return failure(kNotRecording);

    platform::ChildProcess& process = *state.process;
    (void)process.write_stdin("q");  // fails when the encoder has already gone; that is fine
    process.close_stdin();
    if (!process.wait_for(env_.limits.finish)) {
      process.terminate();
      if (!process.wait_for(env_.limits.terminate_grace)) {
        process.kill();
        process.wait_for(env_.limits.kill_grace);
      }
    }

    const std::optional<platform::ExitStatus> status = process.exit_status();
    std::string text = std::move(*state.output_path);
    const std::filesystem::path file = std::move(state.output_file);
    state.output_path.reset();
    state.output_file.clear();
    state.process.reset();
    if (!has_video(file)) {
      remove_if_empty(file);
      const std::string why = std::string(kNoVideo) + " (" + exit_status_text(status) + ")";
      env_.log("Recording failed: " + log_text(text) + ": " + why);
      return failure(std::string(kRecorderFailed) + why);
    }
    env_.log("Recording stopped: " + log_text(text));
    return Outcome{true, std::move(text)};
  }

  RecorderEnv env_;
  Guarded<RecordingState> state_;
};

}  // namespace

std::string exit_status_text(const std::optional<platform::ExitStatus>& status) {
  if (!status) return "unknown exit status";
  if (status->by_signal) return "signal " + std::to_string(status->code);
  if (status->code <= 0xFFFF) return "exit status " + std::to_string(status->code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status->code));
  return std::string("exit status ") + hex;
}

RecorderEnv default_recorder_env(const std::filesystem::path& app_folder,
                                 const std::filesystem::path& files_folder) {
  RecorderEnv env;
  env.app_folder = app_folder;
  env.files_folder = files_folder;
  env.clock = [] { return std::chrono::system_clock::now(); };
  env.start_process = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    return platform::start_child_process(program, args);
  };
  env.log = [log = files_folder / "audio_debug.log"](std::string_view line) { append_log_line(log, line); };
  return env;
}

std::unique_ptr<Recorder> make_recorder(RecorderEnv env) {
  return std::make_unique<GuardedRecorder>(std::move(env));
}

std::unique_ptr<Recorder> make_recorder(const std::filesystem::path& app_folder,
                                        const std::filesystem::path& files_folder) {
  return make_recorder(default_recorder_env(app_folder, files_folder));
}

}  // namespace morvane::recording
