// The local stream transport itself (Unix sockets here, named pipes on Windows), between two real ends.
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "test_endpoints.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for "returns promptly, does not hang".
constexpr auto kPrompt = 3s;

// Reads until `size` bytes have come, the stream ends or a read fails.
std::string read_all(LocalSocket& socket, std::size_t size) {
  std::string out;
  std::vector<char> buffer(64 * 1024);
  while (out.size() < size) {
    auto got = socket.read(buffer, 20s);
    if (got.status != IoStatus::kOk) break;
    out.append(buffer.data(), got.size);
  }
  return out;
}

// A different byte pattern per seed, so that misplaced or repeated chunks show.
std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& ch : out) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  return out;
}

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = listen_local_socket(address_);
    ASSERT_TRUE(listener_);
  }

  // A connected pair: the client's end and the server's end.
  void connect_pair() {
    client_ = connect_local_socket(address_);
    ASSERT_TRUE(client_);
    server_ = listener_->accept(5s);
    ASSERT_TRUE(server_);
  }

  test::TestEndpoints space_;
  std::string address_ = space_.endpoint("transport");
  std::unique_ptr<LocalListener> listener_;
  std::unique_ptr<LocalSocket> client_;
  std::unique_ptr<LocalSocket> server_;
};

TEST_F(LocalSocketTest, ConnectWithoutAListenerFailsAtOnce) {
  test::TempDir dir;
  const std::string plain_file = (dir.path() / "plain-file").string();
  std::ofstream(dir.path() / "plain-file") << "not an endpoint";
  const std::string gone = space_.endpoint("gone");
  listen_local_socket(gone);  // listens and stops at once (a socket file stays behind; a pipe name goes)
  std::vector<std::string> addresses = {space_.endpoint("nobody"), gone, plain_file, std::string()};
#ifdef _WIN32
  // A pipe whose one waiting instance a client took before the server accepted it: "busy".
  auto taker = connect_local_socket(address_);
  ASSERT_TRUE(taker);
  addresses.push_back(address_);
#endif
  for (const auto& address : addresses) {
    auto t0 = Clock::now();
    EXPECT_FALSE(connect_local_socket(address)) << address;
    EXPECT_LT(Clock::now() - t0, kPrompt) << address;
  }
}

TEST_F(LocalSocketTest, AcceptWaitsBoundedAndKeepsAClientThatCameFirst) {
  auto t0 = Clock::now();
  EXPECT_FALSE(listener_->accept(100ms));
  EXPECT_LT(Clock::now() - t0, kPrompt);

  // A client may connect while nobody is in accept(); the next accept() gets it.
  client_ = connect_local_socket(address_);
  ASSERT_TRUE(client_);
  server_ = listener_->accept(5s);
  ASSERT_TRUE(server_);
  ASSERT_EQ(client_->write("hello", 5s), IoStatus::kOk);
  EXPECT_EQ(read_all(*server_, 5), "hello");

  // And the listener goes on with the next one.
  auto second = connect_local_socket(address_);
  ASSERT_TRUE(second);
  auto second_server = listener_->accept(5s);
  ASSERT_TRUE(second_server);
  ASSERT_EQ(second_server->write("two", 5s), IoStatus::kOk);
  EXPECT_EQ(read_all(*second, 3), "two");
}

TEST_F(LocalSocketTest, ReadTimesOutAndTheConnectionStaysUsable) {
  connect_pair();
  for (auto [reader, writer] :
       {std::pair{client_.get(), server_.get()}, std::pair{server_.get(), client_.get()}}) {
    std::vector<char> buffer(16);
    auto t0 = Clock::now();
    auto got = reader->read(buffer, 100ms);
    EXPECT_EQ(got.status, IoStatus::kTimeout);
    EXPECT_LT(Clock::now() - t0, kPrompt);
    ASSERT_EQ(writer->write("after", 5s), IoStatus::kOk);
    EXPECT_EQ(read_all(*reader, 5), "after");
  }
}

TEST_F(LocalSocketTest, PeerEndingTheConnectionIsTheEndOfTheStream) {
  enum class End { kDestroy, kShutdown };
  struct Case {
    bool client_ends;
    End how;
  };
  const Case cases[] = {
      {true, End::kDestroy}, {true, End::kShutdown}, {false, End::kDestroy}, {false, End::kShutdown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.client_ends) + "/" + std::to_string(static_cast<int>(c.how)));
    connect_pair();
    auto& ender = c.client_ends ? client_ : server_;
    auto& other = c.client_ends ? server_ : client_;
    // What was written before the end is still delivered, then the end shows.
    ASSERT_EQ(ender->write("last words", 5s), IoStatus::kOk);
    if (c.how == End::kDestroy) {
      ender.reset();
    } else {
      ender->shutdown();
    }
    EXPECT_EQ(read_all(*other, 10), "last words");
    std::vector<char> buffer(16);
    EXPECT_EQ(other->read(buffer, 5s).status, IoStatus::kClosed);
    EXPECT_EQ(other->write("anyone?", 5s), IoStatus::kClosed);
  }
}

TEST_F(LocalSocketTest, ShutdownFromAnotherThreadWakesABlockedCallAndFailsLaterOnes) {
  for (bool blocked_in_read : {true, false}) {
    SCOPED_TRACE(blocked_in_read ? "read" : "write");
    connect_pair();
    IoStatus status = IoStatus::kOk;
    Clock::duration took{};
    std::thread blocked([&] {
      auto t0 = Clock::now();
      if (blocked_in_read) {
        std::vector<char> buffer(16);
        status = client_->read(buffer, 60s).status;
      } else {
        // More than any buffer holds, and the peer never reads.
        status = client_->write(std::string(16 * 1024 * 1024, 'x'), 60s);
      }
      took = Clock::now() - t0;
    });
    std::this_thread::sleep_for(200ms);
    client_->shutdown();
    blocked.join();
    EXPECT_EQ(status, IoStatus::kClosed);
    EXPECT_LT(took, 10s);

    std::vector<char> buffer(16);
    EXPECT_EQ(client_->read(buffer, 1s).status, IoStatus::kClosed);
    EXPECT_EQ(client_->write("late", 1s), IoStatus::kClosed);
    client_->shutdown();  // again: harmless
    // The peer sees the end (after whatever part of the large write got through).
    if (blocked_in_read) {
      EXPECT_EQ(server_->read(buffer, 5s).status, IoStatus::kClosed);
    } else {
      read_all(*server_, 32 * 1024 * 1024);
      EXPECT_EQ(server_->read(buffer, 5s).status, IoStatus::kClosed);
    }
  }
}

// Both ends write 1 MiB at the same time while each reads in another thread: reads and writes on one
// connection run at once, and everything arrives whole and in order.
TEST_F(LocalSocketTest, LargeWritesBothWaysAtOnce) {
  connect_pair();
  constexpr std::size_t kSize = 1024 * 1024;
  const std::string to_server = pattern(kSize, 1);
  const std::string to_client = pattern(kSize, 2);
  IoStatus client_wrote = IoStatus::kError;
  IoStatus server_wrote = IoStatus::kError;
  std::string server_got;
  std::string client_got;
  {
    std::jthread w1([&] { client_wrote = client_->write(to_server, 30s); });
    std::jthread w2([&] { server_wrote = server_->write(to_client, 30s); });
    std::jthread r1([&] { server_got = read_all(*server_, kSize); });
    std::jthread r2([&] { client_got = read_all(*client_, kSize); });
  }
  EXPECT_EQ(client_wrote, IoStatus::kOk);
  EXPECT_EQ(server_wrote, IoStatus::kOk);
  EXPECT_TRUE(server_got == to_server) << server_got.size();
  EXPECT_TRUE(client_got == to_client) << client_got.size();
}

#ifdef _WIN32
// A pipe name that another server holds is not taken over (the first instance is created with
// FILE_FLAG_FIRST_PIPE_INSTANCE). Wine 8 does not enforce that flag (measured: the second listen
// succeeds), so under Wine, detected at run time, this is skipped.
TEST_F(LocalSocketTest, ListeningOnANameAnotherServerHoldsFails) {
  if (test::running_under_wine()) GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  EXPECT_FALSE(listen_local_socket(address_));
}
#endif

}  // namespace
}  // namespace morvane::platform
