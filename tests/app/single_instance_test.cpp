// The one-copy rule against a fake system (lock, endpoint, clock), the names of both platforms, and the
// first copy's server over a real local socket.
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include "presence/test_endpoints.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::IoStatus;
using platform::LockOutcome;
using Clock = std::chrono::steady_clock;

// What a connection to the first copy does with the request.
enum class Peer { kAnswers, kSilent, kCloses, kWrongAnswer };

// Declared ahead because FakeSocket refers to the system while the system creates FakeSocket
// objects; the socket's read and write are defined after both.
struct FakeSystem;

// The first copy's end of a connection, acted out according to its Peer value. It works on the
// system that created it: requests are collected in written, and a silent peer moves the shared
// clock.
class FakeSocket final : public platform::LocalSocket {
 public:
  FakeSocket(FakeSystem& system, Peer peer) : system_(system), peer_(peer) {}
  IoStatus write(std::string_view data, std::chrono::milliseconds) override;
  platform::ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout) override;
  void shutdown() override {}

 private:
  FakeSystem& system_;
  Peer peer_;
  // The part of the answer not yet read; empty until write() is called.
  std::string pending_;
};

// Stands for a successful listen() only; accept never yields a connection.
class FakeListener final : public platform::LocalListener {
 public:
  std::unique_ptr<platform::LocalSocket> accept(std::chrono::milliseconds) override { return nullptr; }
};

class FakeLock final : public platform::InstanceLock {};

// Scripted replacement for the lock, endpoint and clock that decide_instance works with. Each test
// fills the queues with outcomes, runs the decision, then checks the role and the call counters.
// Time moves only through sleep() and a silent peer's read, so no test here really waits and the
// counts are exact.
struct FakeSystem final : InstanceSystem {
  std::deque<LockOutcome> locks;  // one per attempt; the last one repeats
  // Whether an ended copy's endpoint is still present.
  bool left = false;
  bool can_listen = true;
  std::deque<std::optional<Peer>> peers;  // one per connect; nullopt: nobody listens; the last repeats
  Clock::time_point clock{};
  std::string written;
  int lock_attempts = 0, connects = 0, listens = 0, sleeps = 0, allows = 0;

  platform::LockAttempt try_lock() override {
    ++lock_attempts;
    platform::LockAttempt attempt;
    // The queue must hold at least one outcome, as front() on an empty deque is undefined. The
    // last entry is not popped, so {kHeld} means held for good.
    attempt.outcome = locks.front();
    if (locks.size() > 1) locks.pop_front();
    // Only an acquired attempt carries a lock object, which lets tests check that the decision
    // keeps it.
    if (attempt.outcome == LockOutcome::kAcquired) attempt.lock = std::make_unique<FakeLock>();
    if (attempt.outcome == LockOutcome::kError) attempt.error = "no private folder";
    return attempt;
  }
  bool endpoint_left() override { return left; }
  std::unique_ptr<platform::LocalListener> listen() override {
    ++listens;
    if (!can_listen) return nullptr;
    return std::make_unique<FakeListener>();
  }
  std::unique_ptr<platform::LocalSocket> connect() override {
    ++connects;
    // Unlike locks, peers may be left empty, which means nobody ever listens.
    std::optional<Peer> peer = peers.empty() ? std::nullopt : peers.front();
    if (peers.size() > 1) peers.pop_front();
    if (!peer) return nullptr;
    return std::make_unique<FakeSocket>(*this, *peer);
  }
  void allow_foreground() override { ++allows; }
  Clock::time_point now() override { return clock; }
  // Advances the fake clock instead of waiting, which is what brings the retry loop to its bound.
  void sleep(std::chrono::milliseconds wait) override {
    ++sleeps;
    clock += wait;
  }
};

IoStatus FakeSocket::write(std::string_view data, std::chrono::milliseconds) {
  system_.written += data;
  // The answer is prepared whatever was sent; tests that care about the request compare written
  // with kActivateRequest.
  if (peer_ == Peer::kAnswers) pending_ = std::string(kActivateAnswer);
  if (peer_ == Peer::kWrongAnswer) pending_ = "no\n";
  return IoStatus::kOk;
}

platform::ReadResult FakeSocket::read(std::span<char> buffer, std::chrono::milliseconds timeout) {
  if (!pending_.empty()) {
    // Hands out no more than the buffer holds and keeps the rest, so a reader with a small buffer
    // gets the answer in pieces.
    std::size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    return {IoStatus::kOk, n};
  }
  if (peer_ == Peer::kSilent) {
    system_.clock += timeout;  // a hung first copy: the whole wait passes
    return {IoStatus::kTimeout, 0};
  }
  // Reached by kCloses at once, and by the answering peers after their text has been read.
  return {IoStatus::kClosed, 0};
}

// With the lock free there is nobody to ask, so no connection is made and no foreground permission
// given.
TEST(SingleInstanceTest, FreeLockMakesTheFirstCopyWhichListens) {
  FakeSystem system;
  system.locks = {LockOutcome::kAcquired};
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kFirst);
  EXPECT_TRUE(decision.lock);
  EXPECT_TRUE(decision.listener);
  EXPECT_FALSE(decision.took_over);
  EXPECT_EQ(system.connects, 0);
  EXPECT_EQ(system.allows, 0);
}

TEST(SingleInstanceTest, FreeLockWithADeadCopysEndpointTakesItOver) {
  FakeSystem system;
  system.locks = {LockOutcome::kAcquired};
  system.left = true;
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kFirst);
  EXPECT_TRUE(decision.took_over);
  EXPECT_TRUE(decision.listener);
  EXPECT_EQ(system.connects, 0);  // nothing to ask: whoever left it has ended
}

// Failing to listen does not cost the copy its role: it stays first and keeps the lock, and the
// reason records what went wrong.
TEST(SingleInstanceTest, FirstCopyThatCannotListenStillHoldsTheLock) {
  FakeSystem system;
  system.locks = {LockOutcome::kAcquired};
  system.can_listen = false;
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kFirst);
  EXPECT_TRUE(decision.lock);
  EXPECT_FALSE(decision.listener);
  EXPECT_FALSE(decision.reason.empty());
}

// The second copy must not listen or hold a lock; it sends the request once and gives the
// foreground permission once.
TEST(SingleInstanceTest, HeldLockAndAnAnsweringCopyMakeTheSecondCopy) {
  FakeSystem system;
  system.locks = {LockOutcome::kHeld};
  system.peers = {Peer::kAnswers};
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kSecond);
  EXPECT_EQ(system.written, kActivateRequest);
  EXPECT_EQ(system.allows, 1);
  EXPECT_EQ(system.listens, 0);
  EXPECT_FALSE(decision.lock);
}

TEST(SingleInstanceTest, SecondCopyTriesAgainWhileTheFirstIsNotListeningYet) {
  FakeSystem system;
  system.locks = {LockOutcome::kHeld};
  // Three refused connections, each followed by a sleep, then an answer: 4 connects and 3 sleeps.
  // The foreground permission is still given just once, not per attempt.
  system.peers = {std::nullopt, std::nullopt, std::nullopt, Peer::kAnswers};
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kSecond);
  EXPECT_EQ(system.connects, 4);
  EXPECT_EQ(system.sleeps, 3);
  EXPECT_EQ(system.allows, 1);
}

// The lock is tried again between connection attempts. It is held twice and free the third time,
// so the waiting copy becomes first and, with the endpoint left behind, reports a takeover.
TEST(SingleInstanceTest, CopyThatEndsMeanwhileLeavesTheLockToTheNewOne) {
  FakeSystem system;
  system.locks = {LockOutcome::kHeld, LockOutcome::kHeld, LockOutcome::kAcquired};
  system.peers = {std::nullopt};
  system.left = true;
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kFirst);
  EXPECT_TRUE(decision.took_over);
  EXPECT_EQ(system.lock_attempts, 3);
}

TEST(SingleInstanceTest, HungFirstCopyEndsTheWaitAtTheBound) {
  FakeSystem system;
  system.locks = {LockOutcome::kHeld};
  system.peers = {Peer::kSilent};
  InstanceTiming timing;
  const auto start = system.clock;
  InstanceDecision decision = decide_instance(system, timing);
  EXPECT_EQ(decision.role, InstanceRole::kNoAnswer);
  // The silent read uses up the time it was given, so the wait must be capped by what remains of
  // the bound; at most one retry interval may be added on top.
  EXPECT_GE(system.clock - start, timing.bound);
  EXPECT_LE(system.clock - start, timing.bound + timing.retry);
  EXPECT_EQ(system.listens, 0);
}

TEST(SingleInstanceTest, NobodyListeningBehindAHeldLockEndsAtTheBound) {
  FakeSystem system;
  system.locks = {LockOutcome::kHeld};
  // The first value is the bound and the second the retry pause. Connections at 0, 50 and so on up
  // to 1000 make 1000 / 50 + 1 = 21, so an attempt is still made at the bound itself.
  InstanceTiming timing{1000ms, 50ms};
  InstanceDecision decision = decide_instance(system, timing);
  EXPECT_EQ(decision.role, InstanceRole::kNoAnswer);
  EXPECT_EQ(system.connects, 21);  // at 0, 50, ..., 1000 ms
  EXPECT_EQ(system.listens, 0);
}

// Both peers fail at once without using time. That counts as a failed attempt and not as a
// verdict, so more connections follow until the 500 ms are over.
TEST(SingleInstanceTest, AWrongAnswerOrAClosedConnectionIsNoAnswer) {
  for (Peer peer : {Peer::kWrongAnswer, Peer::kCloses}) {
    FakeSystem system;
    system.locks = {LockOutcome::kHeld};
    system.peers = {peer};
    EXPECT_EQ(decide_instance(system, InstanceTiming{500ms, 50ms}).role, InstanceRole::kNoAnswer);
    EXPECT_GT(system.connects, 1);
  }
}

// A lock error differs from a held lock: it is not retried against a peer, nothing listens, and
// the error text is passed on as the reason.
TEST(SingleInstanceTest, ALockThatCannotBeHadRunsUnguarded) {
  FakeSystem system;
  system.locks = {LockOutcome::kError};
  InstanceDecision decision = decide_instance(system);
  EXPECT_EQ(decision.role, InstanceRole::kUnguarded);
  EXPECT_EQ(decision.reason, "no private folder");
  EXPECT_EQ(system.connects, 0);
  EXPECT_EQ(system.listens, 0);
}

TEST(InstanceNamesTest, PosixNamesLiveInTheRuntimeFolder) {
  // The trailing slash of the runtime folder is dropped and the name is lowercased in the file
  // names. private_folder is false because the folder is one that was given, not one made from the
  // name.
  auto names = platform::posix_instance_names("Morvane", std::string("/run/user/1000/"), 1000);
  EXPECT_EQ(names.folder, "/run/user/1000");
  EXPECT_EQ(names.lock, "/run/user/1000/morvane-instance.lock");
  EXPECT_EQ(names.address, "/run/user/1000/morvane-instance.sock");
  EXPECT_FALSE(names.private_folder);
}

TEST(InstanceNamesTest, PosixNamesWithoutARuntimeFolderUseAPrivateFolderPerUser) {
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto names = platform::posix_instance_names("Morvane", unset, 1000);
    EXPECT_EQ(names.folder, "/tmp/morvane-1000");
    EXPECT_EQ(names.lock, "/tmp/morvane-1000/morvane-instance.lock");
    EXPECT_EQ(names.address, "/tmp/morvane-1000/morvane-instance.sock");
    EXPECT_TRUE(names.private_folder);
  }
  // Two users share /tmp, so the user number in the folder name is what keeps their endpoints
  // apart.
  EXPECT_NE(platform::posix_instance_names("Morvane", std::nullopt, 1001).address,
            platform::posix_instance_names("Morvane", std::nullopt, 1000).address);
}

TEST(InstanceNamesTest, WindowsNamesCarryTheUserAndTheSession) {
  auto names = platform::windows_instance_names("Morvane", "S-1-5-21-1-2-3-1001", 2);
  EXPECT_EQ(names.lock, "Local\\Morvane-S-1-5-21-1-2-3-1001-instance");
  EXPECT_EQ(names.address, "\\\\.\\pipe\\Morvane-S-1-5-21-1-2-3-1001-2-instance");
  auto other_user = platform::windows_instance_names("Morvane", "S-1-5-21-1-2-3-1002", 2);
  auto other_session = platform::windows_instance_names("Morvane", "S-1-5-21-1-2-3-1001", 3);
  EXPECT_NE(other_user.lock, names.lock);
  EXPECT_NE(other_user.address, names.address);
  EXPECT_NE(other_session.address, names.address);
  EXPECT_EQ(other_session.lock, names.lock);  // the same text, in the other session's own Local namespace
}

TEST(InstanceNamesTest, ThisProcessHasNames) {
  auto names = platform::instance_names("Morvane");
  ASSERT_TRUE(names);
#ifdef _WIN32
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest depends
  // on the account running it.
  EXPECT_EQ(names->lock.rfind("Local\\Morvane-S-", 0), 0u) << names->lock;
  EXPECT_EQ(names->address.rfind("\\\\.\\pipe\\Morvane-S-", 0), 0u) << names->address;
#else
  EXPECT_NE(names->address.find("morvane-instance.sock"), std::string::npos);
#endif
}

// The first copy's server over a real local socket: answers "activate" at once, calls back on its
// worker, and closes anything else unanswered.
TEST(InstanceServerTest, AnswersActivateAndCallsBack) {
  test::TestEndpoints endpoints;
  const std::string address = endpoints.endpoint("instance");
  auto listener = platform::listen_local_socket(address);
  ASSERT_TRUE(listener);
  // These are written on the server's thread and read here, so they are atomic. They are declared
  // before the server, which is therefore destroyed first, while its callback's references are
  // still valid.
  std::atomic<int> calls{0};
  const auto main_thread = std::this_thread::get_id();
  // Starts true and is cleared if a callback ever runs on the test's own thread, so it means
  // something only together with the call count.
  std::atomic<bool> on_worker{true};
  InstanceServer server(std::move(listener), [&] {
    if (std::this_thread::get_id() == main_thread) on_worker = false;
    ++calls;
  });

  auto wrong = platform::connect_local_socket(address);
  ASSERT_TRUE(wrong);
  ASSERT_EQ(wrong->write("hello\n", 1000ms), IoStatus::kOk);
  char buffer[16];
  // Any status but kOk passes; what matters is that the wrong request gets no bytes back.
  EXPECT_NE(wrong->read(std::span<char>(buffer, sizeof buffer), 3000ms).status, IoStatus::kOk);

  // Each request uses a new connection, and both must be answered after the wrong one, so a bad
  // client does not stop the server.
  for (int i = 0; i < 2; ++i) {
    auto socket = platform::connect_local_socket(address);
    ASSERT_TRUE(socket);
    ASSERT_EQ(socket->write(kActivateRequest, 1000ms), IoStatus::kOk);
    auto result = socket->read(std::span<char>(buffer, sizeof buffer), 3000ms);
    ASSERT_EQ(result.status, IoStatus::kOk);
    EXPECT_EQ(std::string(buffer, result.size), kActivateAnswer);
  }
  // The answer can reach the client before the callback has run, so the count is given up to 3
  // seconds to arrive.
  const auto deadline = Clock::now() + 3s;
  while (calls < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Exactly two: the "hello" request must not have called back.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(on_worker);
}

}  // namespace
}  // namespace morvane
