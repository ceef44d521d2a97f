// The recorder over real child processes in a temporary application folder, shared by the tests that
// play the encoder with stand-in programs (every platform) and with shell scripts (POSIX): the
// recorder's environment with a fixed clock, a counting process starter and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "recording/recorder.h"
#include "script_files.h"
#include "support/temp_dir.h"

namespace morvane::recording::test_support {

// The file name the fixed clock below gives.
inline const std::string kWhen = "Morvane_20231303_000000.mp4";

class RecorderFixture : public ::testing::Test {
 protected:
  RecorderEnv env(EncoderPlatform platform = native_encoder_platform()) {
    using namespace std::chrono_literals;
    RecorderEnv e;
    e.app_folder = app;
    e.clock = [] { return std::chrono::system_clock::time_point{} + 1702684800s; };
    e.start_process = [this](const std::filesystem::path& program, const std::vector<std::string>& args) {
      ++starts;
      if (throw_on_start) throw std::runtime_error("starter broke");
      auto started = platform::start_child_process(program, args);
      if (started.process) last_pid = started.process->id();
      return started;
    };
    e.log = [this](std::string_view line) {
      if (throw_on_log) throw std::runtime_error("log broke");
      std::lock_guard<std::mutex> lock(log_mutex);
      log.emplace_back(line);
    };
    e.encoder = std::move(platform);
    e.limits = StopLimits{5s, 2s, 2s};
    e.start_watch = 200ms;  // every successful start waits this long
    return e;
  }

  std::string file(const std::string& name) { return test::read_file(app / name); }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
  }

  void SetUp() override { std::filesystem::create_directory(app); }

  test::TempDir dir;
  std::filesystem::path app = dir.path() / "Morvane Game";
  int starts = 0;
  long last_pid = 0;  // of the last encoder started
  bool throw_on_start = false;
  bool throw_on_log = false;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

}  // namespace morvane::recording::test_support
