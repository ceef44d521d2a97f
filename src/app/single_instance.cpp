/*
 * Lets one copy of the program run and has later copies hand their request to it. A lock decides
 * who is first; the copy that gets it opens a listener, and a copy that does not connects, sends
 * one line and waits for one line back. InstanceServer is the answering side, run on its own
 * thread with the listener taken from the decision. The deciding side reaches lock, sockets and
 * clock through InstanceSystem, so its steps do not depend on the platform calls.
 */
#include "app/single_instance.h"

#include <algorithm>
#include <array>
#include <string>

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cast cuts fractions off: with 0.6 ms to go the result is 0 ms, which the callers treat as
// expired.
std::chrono::milliseconds left_until(Clock::time_point deadline, Clock::time_point now) {
  if (now >= deadline) return 0ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

// Reads one line (up to its line feed, at most 16 bytes) until `deadline`; empty when none came.
std::string read_line(platform::LocalSocket& socket, InstanceSystem* system, Clock::time_point deadline) {
  std::string line;
  std::array<char, 16> buffer{};
  while (line.size() < 16) {
    const auto now = system ? system->now() : Clock::now();
    const auto left = left_until(deadline, now);
    if (left == 0ms) return {};
    // Asking only for the room left keeps the total within 16 bytes, however the peer splits its
    // line.
    const std::size_t room = 16 - line.size();
    platform::ReadResult result = socket.read(std::span<char>(buffer.data(), room), left);
    if (result.status != platform::IoStatus::kOk) return {};
    line.append(buffer.data(), result.size);
    // The line keeps its line feed and whatever came after it in the same read, so only an exact
    // message equals the expected constant.
    if (line.find('\n') != std::string::npos) return line;
  }
  return {};
}

class PlatformInstanceSystem final : public InstanceSystem {
 public:
  explicit PlatformInstanceSystem(std::optional<platform::InstanceNames> names) : names_(std::move(names)) {}

  platform::LockAttempt try_lock() override {
    if (!names_) {
      platform::LockAttempt attempt;
      attempt.error = "the user's identity is unknown";
      return attempt;
    }
    return platform::try_instance_lock(*names_);
  }
  bool endpoint_left() override { return names_ && platform::instance_endpoint_left(*names_); }
  std::unique_ptr<platform::LocalListener> listen() override {
    return names_ ? platform::listen_local_socket(names_->address) : nullptr;
  }
  std::unique_ptr<platform::LocalSocket> connect() override {
    return names_ ? platform::connect_local_socket(names_->address) : nullptr;
  }
  void allow_foreground() override { platform::allow_other_process_foreground(); }
  Clock::time_point now() override { return Clock::now(); }
  void sleep(std::chrono::milliseconds wait) override { std::this_thread::sleep_for(wait); }

 private:
  std::optional<platform::InstanceNames> names_;
};

}  // namespace

std::unique_ptr<InstanceSystem> make_platform_instance_system(std::string_view app) {
  return std::make_unique<PlatformInstanceSystem>(platform::instance_names(app));
}

InstanceDecision decide_instance(InstanceSystem& system, const InstanceTiming& timing) {
  InstanceDecision decision;
  // One deadline covers all rounds together, not each one.
  const auto deadline = system.now() + timing.bound;
  bool allowed = false;
  for (;;) {
    // Tried again in every round: if the holder ends while this copy waits, this copy becomes the
    // first.
    platform::LockAttempt attempt = system.try_lock();
    if (attempt.outcome == platform::LockOutcome::kError) {
      decision.role = InstanceRole::kUnguarded;
      decision.reason = attempt.error;
      return decision;
    }
    if (attempt.outcome == platform::LockOutcome::kAcquired) {
      decision.role = InstanceRole::kFirst;
      decision.lock = std::move(attempt.lock);
      // Asked before listen(), since afterwards an endpoint of this copy's own could be taken for
      // one left behind.
      decision.took_over = system.endpoint_left();
      decision.listener = system.listen();
      if (!decision.listener) decision.reason = "cannot listen";
      return decision;
    }
    // Held by a live copy: ask it.
    if (!allowed) {
      // Given before the request goes out, because the other copy may raise its window as soon as
      // it reads it.
      system.allow_foreground();
      allowed = true;
    }
    if (std::unique_ptr<platform::LocalSocket> socket = system.connect()) {
      const auto left = left_until(deadline, system.now());
      // The write gets at most a second of the time left: 1000 ms when 3000 remain, 400 ms when
      // 400 remain.
      if (left > 0ms && socket->write(kActivateRequest, std::min<std::chrono::milliseconds>(left, 1000ms)) ==
                            platform::IoStatus::kOk) {
        // A wrong, late or absent answer is no decision yet; the socket is shut down and the next
        // round starts with the lock.
        if (read_line(*socket, &system, deadline) == kActivateAnswer) {
          decision.role = InstanceRole::kSecond;
          return decision;
        }
      }
      socket->shutdown();
    }
    // Checked after the attempt, so even a bound of zero tries the lock and the connection once.
    if (system.now() >= deadline) {
      decision.role = InstanceRole::kNoAnswer;
      return decision;
    }
    // Cut to the time left: a retry of 100 ms with 30 ms to go sleeps 30 ms.
    system.sleep(std::min(timing.retry, left_until(deadline, system.now())));
  }
}

InstanceServer::InstanceServer(std::unique_ptr<platform::LocalListener> listener,
                               std::function<void()> on_activate)
    : listener_(std::move(listener)), on_activate_(std::move(on_activate)) {
  // Started in the body, when all members are initialised. The thread holds this, so the object
  // must stay at its address; without a listener there is no thread.
  if (listener_) worker_ = std::thread([this] { serve(); });
}

InstanceServer::~InstanceServer() {
  // The worker looks at the flag only between peers, so the join waits out a running accept,
  // exchange and callback. The callback must therefore not wait for the thread that destroys this
  // object.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

void InstanceServer::serve() {
  while (!stop_) {
    const auto asked = Clock::now();
    std::unique_ptr<platform::LocalSocket> socket = listener_->accept(200ms);
    if (!socket) {
      // A failing listener answers at once: no spinning on it.
      if (Clock::now() - asked < 100ms) std::this_thread::sleep_for(200ms);
      continue;
    }
    // One peer at a time, each for at most a second: a silent one delays the next, never the game.
    const std::string request = read_line(*socket, nullptr, Clock::now() + 1000ms);
    if (request == kActivateRequest) {
      // Answered before the callback, so the asking copy does not wait for it. The result is not
      // looked at: the activation goes ahead even if that copy has gone. The callback runs on this
      // worker thread.
      socket->write(kActivateAnswer, 1000ms);
      if (on_activate_) on_activate_();
    }
    socket->shutdown();
  }
}

}  // namespace morvane
