/*
 * Gives each TestEndpoints object its own names, by a unique pipe prefix on Windows and a
 * temporary folder elsewhere, and maps the real discovery list into them with its order kept.
 */
#include "test_endpoints.h"

#include <atomic>
#include <optional>

#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "presence/ipc_discovery.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::test {

#ifdef _WIN32

namespace {
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
std::atomic<int> counter{0};
}  // namespace

// The process id separates test programs running side by side, and the counter separates objects
// within one: "morvane-test-812-0-", then "morvane-test-812-1-".
TestEndpoints::TestEndpoints()
    : prefix_(std::string(kPipePrefix) + "morvane-test-" + std::to_string(platform::current_process_id()) +
              "-" + std::to_string(counter++) + "-") {}

std::string TestEndpoints::endpoint(const std::string& name) const {
  return prefix_ + name;
}

std::vector<std::string> TestEndpoints::discovery() const {
  std::vector<std::string> out;
  for (const auto& pipe : presence::ipc::discord_ipc_pipe_names()) {
    out.push_back(prefix_ + pipe.substr(kPipePrefix.size()));
  }
  return out;
}

#else

TestEndpoints::TestEndpoints() = default;

std::string TestEndpoints::endpoint(const std::string& name) const {
  return (dir_.path() / name).string();
}

std::vector<std::string> TestEndpoints::discovery() const {
  return presence::ipc::discord_ipc_socket_paths(
      [runtime = dir_.path().string()](const std::string& name) -> std::optional<std::string> {
        // Other variables read as unset, so the machine's own environment cannot change the list.
        if (name == "XDG_RUNTIME_DIR") return runtime;
        return std::nullopt;
      });
}

#endif

}  // namespace morvane::test
