// Where the tests' fake Discord listens and where a client under test looks for it: socket files in a
// private temporary runtime folder on Linux, private pipe names (\\.\pipe\morvane-test-PID-N-discord-ipc-I)
// on Windows. Never the real Discord endpoints.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

#include "support/platform_facts.h"

namespace morvane::test {

class TestEndpoints {
 public:
  TestEndpoints();

  // The endpoint `name` (for example "discord-ipc-0") in this private space.
  std::string endpoint(const std::string& name) const;
  std::string discord(int index = 0) const { return endpoint("discord-ipc-" + std::to_string(index)); }

  // What the client tries, in order: this platform's discovery list, moved into this private space.
  std::vector<std::string> discovery() const;

#ifndef _WIN32
  // The runtime folder that stands in for XDG_RUNTIME_DIR.
  const std::filesystem::path& folder() const {
    return dir_.path();
  }
#endif

 private:
#ifdef _WIN32
  std::string prefix_;  // \\.\pipe\morvane-test-PID-N-
#else
  TempDir dir_;
#endif
};

}  // namespace morvane::test
