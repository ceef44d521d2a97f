// A window-free stand-in for the program's first start-up step, for the multi-process tests of the
// one-copy rule on the real platform (Unix sockets and flock on Linux; named pipes and a named mutex under
// Wine). Usage: instance_probe APP RESULT_FILE MODE [BOUND_MS]
//   APP          the name the endpoint and lock are made from (a test's own, never the program's)
//   RESULT_FILE  gets the role ("first", "first took-over", "second", "no-answer", "unguarded REASON"), then
//                one "activated" line per request served
//   MODE         "hold": as first, serve requests until RESULT_FILE.stop exists (at most 60 s);
//                "hang": as first, listen but never answer until RESULT_FILE.stop exists;
//                "once": decide and end.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/single_instance.h"

namespace {

std::mutex file_mutex;

void append(const std::string& path, const std::string& line) {
  std::lock_guard lock(file_mutex);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

void wait_for_stop(const std::string& result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(result + ".stop") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  if (argc < 4) return 2;
  const std::string app = argv[1], result = argv[2], mode = argv[3];
  InstanceTiming timing;
  if (argc > 4) timing.bound = std::chrono::milliseconds(std::stoi(argv[4]));

  InstanceDecision decision = decide_instance(*make_platform_instance_system(app), timing);
  switch (decision.role) {
    case InstanceRole::kFirst:
      append(result, decision.took_over ? "first took-over" : "first");
      break;
    case InstanceRole::kSecond:
      append(result, "second");
      return 0;
    case InstanceRole::kNoAnswer:
      append(result, "no-answer");
      return 0;
    case InstanceRole::kUnguarded:
      append(result, "unguarded " + decision.reason);
      return 0;
  }
  if (mode == "hold") {
    InstanceServer server(std::move(decision.listener), [&] { append(result, "activated"); });
    wait_for_stop(result);
  } else if (mode == "hang") {
    wait_for_stop(result);  // the listener stays open, nobody accepts
  }
  return 0;
}
