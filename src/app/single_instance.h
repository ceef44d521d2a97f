// One copy per user session. The first copy of a session holds the instance lock and listens on the
// session's local endpoint; a copy started while it runs asks it, over that endpoint, to bring its game
// window to the front, and ends. The system releases the lock of a copy that died, so its left-over
// endpoint never blocks a start: the next copy takes the lock and replaces the endpoint.
//
// The rule is written once, without a toolkit, against InstanceSystem (the platform in the program, fakes
// in tests). The names per platform are in platform/single_instance.h.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/local_socket.h"
#include "platform/single_instance.h"

namespace morvane {

// The one request a second copy sends, and the first copy's answer.
inline constexpr std::string_view kActivateRequest = "activate\n";
inline constexpr std::string_view kActivateAnswer = "ok\n";

// What deciding needs from the system.
class InstanceSystem {
 public:
  virtual ~InstanceSystem() = default;
  virtual platform::LockAttempt try_lock() = 0;
  virtual bool endpoint_left() = 0;  // a dead copy's endpoint is still there
  virtual std::unique_ptr<platform::LocalListener> listen() = 0;
  virtual std::unique_ptr<platform::LocalSocket> connect() = 0;
  virtual void allow_foreground() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds wait) = 0;
};

// The system of this process: the platform's names, lock and local sockets. `app` names the endpoint
// ("Morvane").
std::unique_ptr<InstanceSystem> make_platform_instance_system(std::string_view app);

enum class InstanceRole {
  kFirst,      // this copy runs the game: it holds the lock (and, when `listener`, listens)
  kSecond,     // the first copy answered the request: this copy ends (status 0)
  kNoAnswer,   // another copy holds the lock but did not answer within the bound: this copy ends
  kUnguarded,  // no lock can be had here (no private folder, a system failure): the game runs unguarded
};

struct InstanceDecision {
  InstanceRole role = InstanceRole::kUnguarded;
  bool took_over = false;  // kFirst: a dead copy's endpoint was there and has been replaced
  std::unique_ptr<platform::InstanceLock> lock;
  std::unique_ptr<platform::LocalListener> listener;  // kFirst; empty when listening failed
  std::string reason;                                 // kUnguarded: why; kFirst without a listener: why
};

struct InstanceTiming {
  // How long a second copy tries in all: connecting (the first copy may still be starting to listen),
  // sending and waiting for the answer.
  std::chrono::milliseconds bound{5000};
  std::chrono::milliseconds retry{50};  // between two attempts
};

// Decides this copy's role:
// - the lock is free: this copy is the first; it listens (replacing a left-over endpoint);
// - the lock is held: this copy connects, sends kActivateRequest and waits for kActivateAnswer; when the
//   endpoint is not there yet or the connection ends without an answer, it tries again (also for the
//   lock, which a copy that is ending gives up) every `retry` until `bound` has passed;
// - the lock cannot be had: unguarded.
InstanceDecision decide_instance(InstanceSystem& system, const InstanceTiming& timing = {});

// The first copy's side: accepts connections on its own worker thread (never the UI thread) and answers
// each kActivateRequest at once with kActivateAnswer, then calls `on_activate` on that worker (which hands
// the work to the main thread). Anything else is closed unanswered. Destroying it stops the worker.
class InstanceServer {
 public:
  InstanceServer(std::unique_ptr<platform::LocalListener> listener, std::function<void()> on_activate);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void serve();

  std::unique_ptr<platform::LocalListener> listener_;
  std::function<void()> on_activate_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace morvane
