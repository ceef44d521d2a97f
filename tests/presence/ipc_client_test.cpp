/*
 * Drives a real client against a scripted local server and checks both ends: the results of
 * set_activity and the messages the server recorded. The fixture supplies a private endpoint list
 * and short time limits. A typical test builds the server on socket_path(), builds a client from
 * options(), starts it and polls until it is connected, because connecting goes on after start()
 * has returned. The server's script can be switched while a connection is up, so a test can
 * connect normally first and get a bad answer afterwards.
 */
#include "presence/ipc_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_discord_server.h"
#include "platform/process_info.h"
#include "test_endpoints.h"

namespace morvane::presence {
namespace {

using namespace std::chrono_literals;
using test::FakeDiscordServer;
using Clock = std::chrono::steady_clock;

// The first test repeats this id as literal JSON text, so a change here must be made there too.
constexpr const char* kAppId = "1234567890123456789";

// Only details varies. State and start are fixed, so a test can tell one published activity from
// another by that text alone.
Activity activity_named(const std::string& details) {
  Activity a;
  a.details = details;
  a.state = "In Menus";
  a.start = 1700000000;
  return a;
}

// GoogleTest makes a new fixture object for each TEST_F, so no two tests share endpoints_. The
// cases of a loop inside one test do share them and reuse the same path.
class IpcClientTest : public ::testing::Test {
 protected:
  std::string socket_path(int index = 0) const { return endpoints_.discord(index); }

  // The short limits keep failed attempts cheap. A silent handshake is given up after 500 ms and
  // the pause before a retry is set between 20 and 100 ms, so several attempts fit into the 5 s
  // that eventually() and wait_until() allow.
  IpcClientOptions options(std::chrono::milliseconds request_timeout = 500ms) const {
    IpcClientOptions o;
    o.application_id = kAppId;
    o.process_id = platform::current_process_id();
    // The list is computed here and kept inside the lambda, so a later call for the endpoints does
    // not reach back into the fixture.
    o.endpoints = [discovery = endpoints_.discovery()] { return discovery; };
    o.connect = platform::connect_local_socket;
    o.request_timeout = request_timeout;
    o.handshake_timeout = 500ms;
    o.retry_initial = 20ms;
    o.retry_max = 100ms;
    return o;
  }

  // Polls every 5 ms for up to 5 s. The condition is tested before the deadline, so one that
  // already holds returns true without sleeping. done() can run many times, which matters when it
  // makes a call with effects, such as set_activity.
  static bool eventually(const std::function<bool()>& done) {
    auto deadline = Clock::now() + 5s;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  test::TestEndpoints endpoints_;
};

// An ok result needs an answer from the server, so both requests have reached it by the time the
// second call returns and can be counted without waiting.
TEST_F(IpcClientTest, HandshakesAndPublishesWithNonceAndPid) {
  FakeDiscordServer server(socket_path());
  ASSERT_TRUE(server.listening());
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0], nlohmann::json::parse(R"({"v":1,"client_id":"1234567890123456789"})"));

  Activity a = activity_named("first");
  auto result = client.set_activity(a, std::nullopt);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(client.set_activity(activity_named("second"), std::nullopt).ok);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(requests[0]["args"]["pid"], platform::current_process_id());
  EXPECT_EQ(requests[0]["args"]["activity"], activity_to_wire(a));
  ASSERT_TRUE(requests[0]["nonce"].is_string());
  // The nonce ties an answer to its request. If two requests shared one, a late answer to the
  // first could be taken for the answer to the second.
  EXPECT_NE(requests[0]["nonce"], requests[1]["nonce"]);
}

// Covers two ways of having no connection: a client that was never started, which gives exactly
// the fixed text, and a started one that finds nobody listening.
TEST_F(IpcClientTest, WithoutDiscordFailsAtOnce) {
  DiscordIpcClient unstarted(options());
  auto before_start = unstarted.set_activity(activity_named("x"), std::nullopt);
  EXPECT_FALSE(before_start.ok);
  EXPECT_EQ(before_start.error, kNotConnectedText);

  DiscordIpcClient client(options());
  client.start();
  // Leaves time for a first attempt to fail, so the call below meets a client that is already
  // retrying.
  std::this_thread::sleep_for(50ms);
  auto t0 = Clock::now();
  auto result = client.set_activity(activity_named("x"), std::nullopt);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(result.ok);
  // rfind with position 0 can match only at the start, so this is a prefix check: a reason may
  // follow the fixed text.
  EXPECT_EQ(result.error.rfind(kNotConnectedText, 0), 0u) << result.error;
}

TEST_F(IpcClientTest, ServerErrorMessageIsTheDiagnostic) {
  FakeDiscordServer server(socket_path());
  server.set_reply(FakeDiscordServer::Reply::kError);
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  auto result = client.set_activity(activity_named("x"), std::nullopt);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, FakeDiscordServer::kErrorMessage);
  // An error is a proper answer about one activity, so it must not cost the connection.
  EXPECT_TRUE(client.connected());
}

TEST_F(IpcClientTest, ServerTextBecomesOneBoundedEscapedLine) {
  FakeDiscordServer server(socket_path());
  server.set_reply(FakeDiscordServer::Reply::kError);
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\xC3\xA9";  // 800 bytes of two-byte characters
  struct Case {
    std::string message;
    std::string expected;
  };
  // The first case turns each control character into a visible escape. The others hit the 600 byte
  // limit: 800 bytes are cut at 600, which is 300 whole characters. With "x" in front, byte 600
  // would be the first half of a character, so the cut falls back to 1 + 598 = 599 bytes. The
  // count in brackets is the length before the cut.
  const std::vector<Case> cases = {
      {"bad\r\nline\ttwo\x7f", "bad\\r\\nline\\ttwo\\u007f"},
      {long_text, long_text.substr(0, 600) + "... (800 bytes)"},
      {"x" + long_text, "x" + long_text.substr(0, 598) + "... (801 bytes)"},
  };
  // One client serves all three cases, since an error answer leaves the connection up.
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  for (const auto& c : cases) {
    server.set_error_message(c.message);
    auto result = client.set_activity(activity_named("x"), std::nullopt);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.expected);
  }
}

TEST_F(IpcClientTest, UnansweredRequestReturnsWithinItsLimit) {
  FakeDiscordServer server(socket_path());
  server.set_reply(FakeDiscordServer::Reply::kSilent);
  DiscordIpcClient client(options(300ms));
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  auto t0 = Clock::now();
  auto result = client.set_activity(activity_named("x"), std::nullopt);
  // The wait should be about 300 ms; the wide bound leaves room for a busy machine.
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Discord did not answer in time");
  // A silent answer is no reason to drop the connection.
  server.set_reply(FakeDiscordServer::Reply::kSuccess);
  EXPECT_TRUE(client.set_activity(activity_named("y"), std::nullopt).ok);
  EXPECT_EQ(server.connections(), 1);
}

// The effective wait is the smaller of the client's own request timeout and the caller's limit.
TEST_F(IpcClientTest, ACallersLimitShortensTheWaitButNeverLengthensIt) {
  struct Case {
    std::chrono::milliseconds own;
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  // With 3000 and 100 the call ends after 100 ms, and with 200 and 10 s after 200 ms. A limit of 0
  // means not waiting at all, not waiting without end. Each upper bound lies below the larger of
  // the two values, so using the wrong one fails the case.
  const Case cases[] = {
      {3000ms, 100ms, 100ms, 1000ms},
      {3000ms, 0ms, 0ms, 1000ms},
      {200ms, 10s, 200ms, 2000ms},
  };
  for (const auto& c : cases) {
    FakeDiscordServer server(socket_path());
    server.set_reply(FakeDiscordServer::Reply::kSilent);
    DiscordIpcClient client(options(c.own));
    client.start();
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    auto t0 = Clock::now();
    auto result = client.set_activity(activity_named("x"), c.limit);
    auto elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, c.at_least);
    EXPECT_LT(elapsed, c.below);
    EXPECT_FALSE(result.ok);
    // Unanswered in time, yet the connection stays and the activity is the one to publish again.
    EXPECT_TRUE(client.connected());
    server.set_reply(FakeDiscordServer::Reply::kSuccess);
    EXPECT_TRUE(client.set_activity(activity_named("y"), std::nullopt).ok);
  }
}

TEST_F(IpcClientTest, HandshakeRefusalAndSilenceLeaveItDisconnectedAndRetrying) {
  // The reason only labels a failed assertion here; the next test checks the refusal text in the
  // error itself.
  struct Case {
    FakeDiscordServer::Handshake handshake;
    std::string reason;
  };
  const Case cases[] = {
      {FakeDiscordServer::Handshake::kRefuse, "Invalid Client ID"},
      {FakeDiscordServer::Handshake::kSilent, "did not answer the handshake"},
  };
  for (const auto& c : cases) {
    FakeDiscordServer server(socket_path());
    server.set_handshake(c.handshake);
    DiscordIpcClient client(options());
    client.start();
    // A second connection shows that the first attempt was given up and that the client tried
    // again by itself.
    ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 2; })) << c.reason;
    // Must come before the switch to kReady, while no handshake can succeed. The call fails, yet
    // "x" is remembered as the activity to publish.
    auto result = client.set_activity(activity_named("x"), std::nullopt);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind(kNotConnectedText, 0), 0u) << result.error;
    // Once Discord accepts, the client connects and publishes what it was last asked to.
    server.set_handshake(FakeDiscordServer::Handshake::kReady);
    ASSERT_TRUE(eventually([&] { return client.connected(); })) << c.reason;
    ASSERT_TRUE(server.wait_until([&] { return !test::activities_of(server.requests()).empty(); }));
    EXPECT_EQ(test::activities_of(server.requests()).back(), activity_to_wire(activity_named("x")));
  }
}

TEST_F(IpcClientTest, ReasonForNotConnectedNamesTheRefusal) {
  FakeDiscordServer server(socket_path());
  server.set_handshake(FakeDiscordServer::Handshake::kRefuse);
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 1; }));
  // The connection can be counted before the client has read the refusal, so the call is repeated
  // until its error carries the server's message.
  ASSERT_TRUE(eventually([&] {
    return client.set_activity(activity_named("x"), std::nullopt).error.find("Invalid Client ID") !=
           std::string::npos;
  }));
}

// A broken byte stream differs from a missing answer: the client can no longer tell where the next
// frame begins, so it has to reconnect. With kCutShortStall, 90 of the 100 announced bytes never
// come, and bytes of a later frame would be taken for them. As that connection stays open and
// quiet, only a time limit can end the wait.
TEST_F(IpcClientTest, MalformedAnswersDropTheConnectionWhichComesBack) {
  using Reply = FakeDiscordServer::Reply;
  const Reply cases[] = {Reply::kClose,     Reply::kBadOpcode, Reply::kInvalidJson,
                         Reply::kOversized, Reply::kCutShort,  Reply::kCutShortStall};
  for (Reply reply : cases) {
    // Prints the enum's number with a failure; 6, for example, is kOversized.
    SCOPED_TRACE(static_cast<int>(reply));
    FakeDiscordServer server(socket_path());
    DiscordIpcClient client(options(400ms));
    client.start();
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    // Switched only after the handshake, so that the request is what meets the bad answer.
    server.set_reply(reply);
    auto t0 = Clock::now();
    auto result = client.set_activity(activity_named("x"), std::nullopt);
    EXPECT_LT(Clock::now() - t0, 3s);
    EXPECT_FALSE(result.ok);
    // Done before the reconnect is awaited, because the client may publish by itself on the new
    // connection, ahead of "y", and that request needs a good answer as well.
    server.set_reply(Reply::kSuccess);
    ASSERT_TRUE(server.wait_until([&] { return server.connections() >= 2; }));
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    auto after = client.set_activity(activity_named("y"), std::nullopt);
    EXPECT_TRUE(after.ok) << after.error;
  }
}

// No request is pending when the ping arrives, so the client has to read the connection even while
// no caller waits. The bodies are compared as text: the pong must repeat the bytes, not an
// equivalent JSON value.
TEST_F(IpcClientTest, PingIsAnsweredWithPongCarryingTheSameBody) {
  FakeDiscordServer server(socket_path());
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  ASSERT_TRUE(server.ping(R"({"n":42})"));
  ASSERT_TRUE(server.wait_until([&] { return !server.pongs().empty(); }));
  EXPECT_EQ(server.pongs()[0], R"({"n":42})");
  EXPECT_TRUE(client.set_activity(activity_named("still fine"), std::nullopt).ok);
}

// Follows one client through three server restarts to pin down which activity it publishes again:
// the last one accepted, or one asked for while disconnected, but not one that Discord refused.
TEST_F(IpcClientTest, RestartedDiscordGetsTheLastActivityAgain) {
  auto server = std::make_unique<FakeDiscordServer>(socket_path());
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  ASSERT_TRUE(client.set_activity(activity_named("A"), std::nullopt).ok);
  ASSERT_TRUE(client.set_activity(activity_named("B"), std::nullopt).ok);

  // Discord quits (a socket file stays behind, stale; a pipe name is gone) and comes back.
  server.reset();
  ASSERT_TRUE(eventually([&] { return !client.connected(); }));
  server = std::make_unique<FakeDiscordServer>(socket_path());
  ASSERT_TRUE(server->wait_until([&] { return !test::activities_of(server->requests()).empty(); }));
  // Comparing with a list of one also shows that A was not replayed before B.
  EXPECT_EQ(test::activities_of(server->requests()), std::vector{activity_to_wire(activity_named("B"))});

  // Asked while disconnected: that is what the next Discord shows.
  server.reset();
  // Without this wait, C could still go out on the dying connection and the test would not cover a
  // request made while disconnected.
  ASSERT_TRUE(eventually([&] { return !client.connected(); }));
  EXPECT_FALSE(client.set_activity(activity_named("C"), std::nullopt).ok);
  server = std::make_unique<FakeDiscordServer>(socket_path());
  ASSERT_TRUE(server->wait_until([&] { return !test::activities_of(server->requests()).empty(); }));
  EXPECT_EQ(test::activities_of(server->requests()), std::vector{activity_to_wire(activity_named("C"))});

  // Refused by Discord: the one shown before it stays the one to publish again.
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  server->set_reply(FakeDiscordServer::Reply::kError);
  EXPECT_FALSE(client.set_activity(activity_named("D"), std::nullopt).ok);
  server = std::make_unique<FakeDiscordServer>(socket_path());
  ASSERT_TRUE(server->wait_until([&] { return !test::activities_of(server->requests()).empty(); }));
  EXPECT_EQ(test::activities_of(server->requests()), std::vector{activity_to_wire(activity_named("C"))});
}

// The size is checked before anything is written, so the server sees no request and the connection
// stays usable: the small activity goes out on connection number 1.
TEST_F(IpcClientTest, OversizedActivityIsRefusedWithoutSending) {
  FakeDiscordServer server(socket_path());
  DiscordIpcClient client(options());
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  auto result = client.set_activity(activity_named(std::string(70000, 'x')), std::nullopt);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("too large"), std::string::npos) << result.error;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(client.set_activity(activity_named("small"), std::nullopt).ok);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(IpcClientTest, DestroyingTheClientEndsItsThreadPromptly) {
  struct Case {
    bool server;
    FakeDiscordServer::Reply reply;
  };
  // Without a server, the client is in its pause between attempts when it is destroyed. In the
  // other two cases it is connected and has no request pending.
  const Case cases[] = {{false, FakeDiscordServer::Reply::kSuccess},
                        {true, FakeDiscordServer::Reply::kSuccess},
                        {true, FakeDiscordServer::Reply::kSilent}};
  for (const auto& c : cases) {
    std::unique_ptr<FakeDiscordServer> server;
    if (c.server) server = std::make_unique<FakeDiscordServer>(socket_path());
    if (server) server->set_reply(c.reply);
    IpcClientOptions o = options();
    o.retry_initial = o.retry_max = 10s;  // a long pause between attempts must not delay the end
    auto client = std::make_unique<DiscordIpcClient>(o);
    client->start();
    if (server) {
      ASSERT_TRUE(eventually([&] { return client->connected(); }));
    }
    // Gives the client without a server time to fail its first attempt and enter the 10 s pause.
    std::this_thread::sleep_for(50ms);
    auto t0 = Clock::now();
    client.reset();
    // Far below the 10 s pause, so a destructor that sat the pause out would fail here.
    EXPECT_LT(Clock::now() - t0, 2s);
  }
}

}  // namespace
}  // namespace morvane::presence
