#include "presence/discord_presence.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/app_config.h"
#include "fake_discord_server.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"
#include "test_endpoints.h"

namespace morvane::presence {
namespace {

using namespace std::chrono_literals;
using test::FakeDiscordServer;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kStart = 1700000123;
const std::string kButtonUrl =
    "http://127.0.0.1:1/?utm_source=discord&utm_medium=rpc&utm_campaign=activity_button";

class Lines {
 public:
  LogLine sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A client stand-in that records what it is asked and answers as told, or throws.
class ScriptedClient : public PresenceClient {
 public:
  void start() override { ++starts; }
  SetActivityResult set_activity(const Activity& activity,
                                 std::optional<std::chrono::milliseconds> limit) override {
    published.push_back(activity);
    limits.push_back(limit);
    if (throws) throw std::runtime_error("boom");
    return answer;
  }
  int starts = 0;
  bool throws = false;
  SetActivityResult answer{true, ""};
  std::vector<Activity> published;
  std::vector<std::optional<std::chrono::milliseconds>> limits;
};

class PresenceTest : public ::testing::Test {
 protected:
  std::string socket_path() const { return endpoints_.discord(0); }
  std::filesystem::path log_path() const { return app_.path() / "discord_debug.log"; }

  IpcClientOptions client_options() const {
    IpcClientOptions o;
    o.application_id = "1234567890123456789";
    o.process_id = platform::current_process_id();
    o.endpoints = [discovery = endpoints_.discovery()] { return discovery; };
    o.connect = platform::connect_local_socket;
    o.request_timeout = request_timeout_;
    o.handshake_timeout = 500ms;
    o.retry_initial = 20ms;
    o.retry_max = 100ms;
    return o;
  }

  // The start-up step with the IPC client, a fixed clock and the real 500 ms wait (recorded).
  std::unique_ptr<DiscordPresence> start(
      std::chrono::system_clock::time_point now =
          std::chrono::system_clock::time_point(std::chrono::seconds(kStart))) {
    PresenceStartup s;
    s.now = [now] { return now; };
    s.make_client = [this] { return std::make_shared<DiscordIpcClient>(client_options()); };
    s.log_path = log_path();
    s.wait = [this](std::chrono::milliseconds d) {
      waits_.push_back(d);
      std::this_thread::sleep_for(d);
    };
    s.button_url = kButtonUrl;
    s.debug_log = debug_.sink();
    return run_presence_startup(std::move(s));
  }

  std::chrono::milliseconds request_timeout_ = 500ms;
  test::TestEndpoints endpoints_;
  test::TempDir app_;
  std::vector<std::chrono::milliseconds> waits_;
  Lines debug_;
};

TEST_F(PresenceTest, StartupWithDiscordLogsOkAndPublishesTheStartupActivity) {
  FakeDiscordServer server(socket_path());
  auto presence = start();
  EXPECT_EQ(test::read_file(log_path()), "Discord RPC start() called at 1700000123\nActivity set OK\n");
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{500ms});
  auto activities = test::activities_of(server.requests());
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0], nlohmann::json::parse(R"({"details":"Morvane","state":"In Menus",)"
                                                 R"("timestamps":{"start":1700000123},)"
                                                 R"("buttons":[{"label":"Play Morvane","url":")" +
                                                 kButtonUrl + R"("}]})"));
  presence->state().with_lock([](DiscordState& s) {
    EXPECT_TRUE(s.client);
    EXPECT_EQ(s.start_time, kStart);
  });
}

TEST_F(PresenceTest, StartupWithoutDiscordTakesTheWaitAndBarelyMore) {
  auto t0 = Clock::now();
  auto presence = start();
  auto elapsed = Clock::now() - t0;
  EXPECT_LT(elapsed, 1500ms);
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{500ms});
  std::string log = test::read_file(log_path());
  const std::string first =
      "Discord RPC start() called at 1700000123\nActivity set FAILED: not connected to Discord";
  EXPECT_EQ(log.substr(0, first.size()), first) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(log.back(), '\n');
}

// A Discord that completes the handshake and then never answers: the step still ends soon after its
// 500 ms wait (the client's own limit for an answer is 3 s), the log says the publication failed, and
// Discord has the activity all the same, also after it restarts.
TEST_F(PresenceTest, StartupAgainstASilentDiscordEndsSoonAfterTheWait) {
  request_timeout_ = IpcClientOptions{}.request_timeout;
  ASSERT_EQ(request_timeout_, 3000ms);
  auto server = std::make_unique<FakeDiscordServer>(socket_path());
  server->set_handshake(FakeDiscordServer::Handshake::kReady);
  server->set_reply(FakeDiscordServer::Reply::kSilent);
  auto t0 = Clock::now();
  auto presence = start();
  auto elapsed = Clock::now() - t0;
  // Its own limit is 200 ms; the bound leaves room for a loaded machine and still fails a step that waits
  // the client's 3 s.
  EXPECT_LT(elapsed, 500ms + 1500ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  EXPECT_EQ(
      test::read_file(log_path()),
      "Discord RPC start() called at 1700000123\nActivity set FAILED: Discord did not answer in time\n");
  const auto startup = activity_to_wire(startup_activity(kStart, kButtonUrl));
  EXPECT_EQ(test::activities_of(server->requests()), std::vector{startup});

  // Discord restarts: the client connects again and publishes the start-up activity first.
  server = std::make_unique<FakeDiscordServer>(socket_path());
  ASSERT_TRUE(server->wait_until([&] { return !test::activities_of(server->requests()).empty(); }));
  EXPECT_EQ(test::activities_of(server->requests()), std::vector{startup});
  // Later updates keep the client's own limit and succeed against a Discord that answers.
  presence->update(nlohmann::json{{"details", "x"}});
  EXPECT_EQ(debug_.get().back(), "Discord activity OK: 'x' / 'In Menus'");
}

TEST_F(PresenceTest, StartupLogIsRecreatedEachStart) {
  { std::ofstream(log_path()) << "old line 1\nold line 2\nold line 3\n"; }
  ScriptedClient* raw = nullptr;
  PresenceStartup s;
  s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(42)); };
  s.make_client = [&raw] {
    auto c = std::make_shared<ScriptedClient>();
    raw = c.get();
    return c;
  };
  s.log_path = log_path();
  s.wait = [](std::chrono::milliseconds) {};
  s.button_url = kButtonUrl;
  s.debug_log = debug_.sink();
  auto presence = run_presence_startup(std::move(s));
  EXPECT_EQ(test::read_file(log_path()), "Discord RPC start() called at 42\nActivity set OK\n");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->starts, 1);
  ASSERT_EQ(raw->published.size(), 1u);
  EXPECT_EQ(raw->published[0], startup_activity(42, kButtonUrl));
}

TEST_F(PresenceTest, StartupEdgeCases) {
  struct Case {
    std::chrono::system_clock::time_point now;
    bool log_creatable;
    bool answer_ok;
    const char* answer_error;
    bool throws;
    std::string log;  // expected content; "-" when no file may exist
  };
  using std::chrono::seconds;
  using TP = std::chrono::system_clock::time_point;
  const Case cases[] = {
      {TP(seconds(-5)), true, true, "", false, "Discord RPC start() called at 0\nActivity set OK\n"},
      {TP(seconds(7)), true, false, "nope", false,
       "Discord RPC start() called at 7\nActivity set FAILED: nope\n"},
      {TP(seconds(7)), true, false, "", true,
       "Discord RPC start() called at 7\nActivity set FAILED: presence client failure: boom\n"},
      {TP(seconds(7)), false, true, "", false, "-"},
  };
  for (const auto& c : cases) {
    test::TempDir folder;
    auto log = c.log_creatable ? folder.path() / "discord_debug.log"
                               : folder.path() / "missing" / "discord_debug.log";
    auto client = std::make_shared<ScriptedClient>();
    client->answer = {c.answer_ok, c.answer_error};
    client->throws = c.throws;
    PresenceStartup s;
    s.now = [&c] { return c.now; };
    s.make_client = [client] { return client; };
    s.log_path = log;
    s.wait = [](std::chrono::milliseconds) {};
    s.button_url = kButtonUrl;
    Lines lines;
    s.debug_log = lines.sink();
    auto presence = run_presence_startup(std::move(s));
    ASSERT_TRUE(presence);
    if (c.log == "-") {
      EXPECT_FALSE(std::filesystem::exists(log));
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    } else {
      EXPECT_EQ(test::read_file(log), c.log);
    }
    // The presence works afterwards either way (a throwing start-up publish breaks nothing).
    client->throws = false;
    client->answer = {true, ""};
    presence->update(nlohmann::json::object());
    EXPECT_EQ(lines.get().size(), 2u);
    EXPECT_EQ(client->published.back().start, unix_seconds(c.now));
  }
}

// The activity's texts are the page's: the outcome line holds them byte for byte, with no escaping of
// line breaks or control characters and no cut. The data line before it stays JSON.
TEST_F(PresenceTest, PageTextsAreWrittenInTheOutcomeLineVerbatim) {
  struct Row {
    std::string details;
    std::string state;
  } rows[] = {
      {"a\nDiscord activity OK: 'forged'", "b\rc"},  // line feed, carriage return
      {"a\xE2\x80\xA8"
       "b",
       "c\xE2\x80\xA9"
       "d"},                                            // U+2028, U+2029
      {"a\x01\x1B[31mb\x7F", "\tc\xC2\x85"},            // C0 controls, DEL, tab, C1 (NEL)
      {"\xFF\xFE not UTF-8", std::string(10000, 's')},  // invalid UTF-8; long
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.details.substr(0, 40));
    auto client = std::make_shared<ScriptedClient>();
    Lines lines;
    DiscordPresence presence(DiscordState{client, kStart}, lines.sink());
    const nlohmann::json data = {{"details", row.details}, {"state", row.state}};
    presence.update(data);
    ASSERT_EQ(lines.get().size(), 2u);
    EXPECT_EQ(lines.get()[0],
              "discord_update: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(lines.get()[1], "Discord activity OK: '" + row.details + "' / '" + row.state + "'");
  }
}

TEST_F(PresenceTest, UpdateLogsSortedDataThenTheOutcome) {
  FakeDiscordServer server(socket_path());
  auto presence = start();
  // Keys arrive in page order; the log line has them in ascending byte order.
  presence->update(
      nlohmann::json::parse(R"({"state":"Ranked","details":"In a match","Zeta":1,"a":[1,{"b":null}]})"));
  presence->update(nlohmann::json::object());
  server.set_reply(FakeDiscordServer::Reply::kError);
  presence->update(nlohmann::json::parse(R"({"details":5})"));
  EXPECT_EQ(debug_.get(),
            (std::vector<std::string>{
                R"(discord_update: {"Zeta":1,"a":[1,{"b":null}],"details":"In a match","state":"Ranked"})",
                "Discord activity OK: 'In a match' / 'Ranked'",
                "discord_update: {}",
                "Discord activity OK: 'Morvane' / 'In Menus'",
                R"(discord_update: {"details":5})",
                std::string("Discord activity FAILED: ") + FakeDiscordServer::kErrorMessage,
            }));
  // Every published activity counts from the application start.
  auto activities = test::activities_of(server.requests());
  ASSERT_EQ(activities.size(), 4u);
  for (const auto& a : activities) EXPECT_EQ(a["timestamps"]["start"], kStart);
  EXPECT_EQ(activities[2], activity_to_wire(activity_from_page_data(nlohmann::json::object(), kStart)));
}

TEST_F(PresenceTest, UpdateWithoutDiscordStillLogsBothLines) {
  auto presence = start();
  presence->update(nlohmann::json("just a string"));
  auto lines = debug_.get();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(discord_update: "just a string")");
  EXPECT_EQ(lines[1].rfind("Discord activity FAILED: not connected to Discord", 0), 0u) << lines[1];
}

TEST_F(PresenceTest, BrokenLockOrNoClientSkipsTheUpdateAfterTheFirstLine) {
  auto client = std::make_shared<ScriptedClient>();
  Lines lines;
  DiscordPresence presence(DiscordState{client, kStart}, lines.sink());
  client->throws = true;
  presence.update(nlohmann::json::object());  // fails while holding the lock: the lock is broken
  EXPECT_TRUE(presence.state().broken());
  client->throws = false;
  presence.update(nlohmann::json{{"details", "x"}});
  EXPECT_EQ(lines.get(),
            (std::vector<std::string>{"discord_update: {}", R"(discord_update: {"details":"x"})"}));
  EXPECT_EQ(client->published.size(), 1u);

  Lines lines2;
  DiscordPresence no_client(DiscordState{nullptr, kStart}, lines2.sink());
  no_client.update(nlohmann::json::object());
  EXPECT_EQ(lines2.get(), std::vector<std::string>{"discord_update: {}"});
}

TEST_F(PresenceTest, UpdateLogsInvalidUtf8WithoutThrowing) {
  auto client = std::make_shared<ScriptedClient>();
  Lines lines;
  DiscordPresence presence(DiscordState{client, kStart}, lines.sink());
  presence.update(nlohmann::json{{"details", std::string("a\xff")}});
  ASSERT_EQ(lines.get().size(), 2u);
  EXPECT_EQ(lines.get()[0], "discord_update: {\"details\":\"a\xEF\xBF\xBD\"}");
}

// The real wiring: this platform's Discord endpoints, the built-in application id and button.
TEST_F(PresenceTest, StartPresenceUsesTheRealPieces) {
#ifdef _WIN32
  // The real pipe names belong to a real Discord: no fake may listen on them and no test may publish to
  // one. So here only the side without Discord runs, where none answers (always so under Wine).
  if (ipc::connect_first(ipc::discord_ipc_pipe_names(), platform::connect_local_socket)) {
    GTEST_SKIP() << "a Discord client listens on this machine";
  }
#else
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", endpoints_.folder().c_str(), 1), 0);
#endif
  {
    auto presence = start_presence(app_.path());
    std::string log = test::read_file(log_path());
    EXPECT_EQ(log.rfind("Discord RPC start() called at ", 0), 0u) << log;
    EXPECT_NE(log.find("\nActivity set FAILED: not connected to Discord"), std::string::npos) << log;
  }
#ifndef _WIN32
  FakeDiscordServer server(socket_path());
  auto presence = start_presence(app_.path());
  std::string log = test::read_file(log_path());
  auto number = log.substr(30, log.find('\n') - 30);
  EXPECT_EQ(log, "Discord RPC start() called at " + number + "\nActivity set OK\n");
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0]["client_id"], std::string(discord_app_id()));
  auto activities = test::activities_of(server.requests());
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0]["timestamps"]["start"].dump(), number);
  EXPECT_EQ(activities[0]["buttons"][0]["url"], presence_button_url());
  EXPECT_EQ(server.requests()[0]["args"]["pid"], platform::current_process_id());
#endif
}

}  // namespace
}  // namespace morvane::presence
