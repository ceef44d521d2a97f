#include "shell/page_call.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/refusal_log.h"
#include "shell_test_window.h"

namespace morvane::shell {
namespace {

constexpr char kPackaged[] = "morvane://app";
constexpr char kSite[] = "https://game.example";
constexpr char kToken[] = "secret-token";
constexpr char kExitToken[] = "exit-token";

std::string call_text(std::string_view command, std::optional<std::string_view> token,
                      std::optional<double> id = std::nullopt) {
  nlohmann::json message = {{"command", command}, {"args", {{"x", 1}}}};
  if (token) message["token"] = *token;
  if (id) message["id"] = *id;
  return message.dump();
}

// The pipeline on the test's thread, which is the main thread; the queue's wake-up only notes that a
// turn of the loop is due, and the test runs it.
class PageCallTest : public testing::Test {
 protected:
  PageCallTest() {
    queue_.bind_to_current_thread([] { return true; });
  }

  // Opens a channel per message; `numbered`: the transport answers only messages with an id.
  PageCallPipeline::OpenChannel channel(bool numbered = false) {
    return [this, numbered](std::optional<double> id) -> std::optional<ReplyChannel> {
      if (numbered && !id) return std::nullopt;
      ++opened_;
      return ReplyChannel{
          [this](const bridge::Reply& reply) {
            EXPECT_TRUE(queue_.is_current());
            events_.push_back(reply.ok ? "answer " + reply.value.dump() : "error " + reply.error);
          },
          [this] { events_.push_back("release"); },
          {}};
    };
  }

  void receive(std::string_view text, std::string_view source, ShellWindow& window, bool numbered = false) {
    pipeline_.receive(PageCallPipeline::Message{text, source}, window, channel(numbered));
  }

  MainThreadQueue queue_;
  std::vector<std::string> events_;
  std::vector<std::string> log_;
  int opened_ = 0;
  PageCallPipeline pipeline_{queue_, CallOrigins{kPackaged, kSite, "main"}, kToken, kExitToken,
                             [this](std::string_view line) { log_.emplace_back(line); }};
  test::TestShellWindow main_{queue_, "main", events_};
  test::TestShellWindow audio_{queue_, "audio", events_};
};

TEST_F(PageCallTest, MessagesAreCalledRefusedOrDropped) {
  struct Case {
    const char* name;
    std::string text;
    std::string source;
    const char* window;
    bool numbered;
    std::vector<std::string> events;  // what the page gets, in order
    bool logged;                      // one line in the diagnostic log
  };
  const std::string ok = "answer \"called\"";
  const std::string invalid = "error invalid bridge message";
  const std::vector<Case> cases = {
      {"site page in the game window",
       call_text("ping", kToken),
       "https://game.example/play?x=1",
       "main",
       false,
       {ok, "release"},
       false},
      {"packaged page in the audio window",
       call_text("ping", kToken),
       "morvane://app/audio.html",
       "audio",
       false,
       {ok, "release"},
       false},
      {"numbered transport with an id",
       call_text("ping", kToken, 7),
       "https://game.example/",
       "main",
       true,
       {ok, "release"},
       false},
      {"site page in the audio window",
       call_text("ping", kToken),
       "https://game.example/",
       "audio",
       false,
       {"error Command ping refused: origin https://game.example is not allowed", "release"},
       true},
      {"foreign origin",
       call_text("ping", kToken),
       "https://elsewhere.example/",
       "main",
       false,
       {"error Command ping refused: origin https://elsewhere.example is not allowed", "release"},
       true},
      {"site origin on another port",
       call_text("ping", kToken),
       "https://game.example:8443/",
       "main",
       false,
       {"error Command ping refused: origin https://game.example:8443 is not allowed", "release"},
       true},
      {"no address",
       call_text("ping", kToken),
       "about:blank",
       "main",
       false,
       {"error Command ping refused: origin (none) is not allowed", "release"},
       true},
      {"wrong token (a frame inside an allowed page)",
       call_text("ping", "guess"),
       "https://game.example/",
       "main",
       false,
       {"error Command ping refused: the call did not come from the top frame of an allowed page", "release"},
       true},
      {"no token",
       call_text("ping", std::nullopt),
       "morvane://app/index.html",
       "main",
       false,
       {"error Command ping refused: the call did not come from the top frame of an allowed page", "release"},
       true},
      {"exit token: exit_app from the offline page",
       call_text("exit_app", kExitToken),
       "morvane://app/offline.html?reason=refused",
       "main",
       false,
       {ok, "release"},
       false},
      {"exit token: any other command",
       call_text("set_window_size", kExitToken),
       "morvane://app/offline.html",
       "main",
       false,
       {"error Command set_window_size refused: the call did not come from the top frame of an allowed page",
        "release"},
       true},
      {"exit token from a foreign origin",
       call_text("exit_app", kExitToken),
       "https://elsewhere.example/",
       "main",
       false,
       {"error Command exit_app refused: origin https://elsewhere.example is not allowed", "release"},
       true},
      {"exit_app without a token",
       call_text("exit_app", std::nullopt),
       "morvane://app/offline.html",
       "main",
       false,
       {"error Command exit_app refused: the call did not come from the top frame of an allowed page",
        "release"},
       true},
      {"malformed text from an allowed page",
       "{\"command\":",
       "https://game.example/",
       "main",
       false,
       {invalid, "release"},
       true},
      {"malformed text from a foreign origin",
       "not json",
       "https://elsewhere.example/",
       "main",
       false,
       {invalid, "release"},
       true},
      {"command that is not a string",
       R"({"command":5,"token":"secret-token"})",
       "https://game.example/",
       "main",
       false,
       {invalid, "release"},
       true},
      {"numbered transport, no id",
       call_text("ping", kToken),
       "https://game.example/",
       "main",
       true,
       {},
       true},
      {"numbered transport, malformed, no id", "[1,2", "https://game.example/", "main", true, {}, true},
      {"numbered transport, malformed with an id",
       R"({"id":3})",
       "https://game.example/",
       "main",
       true,
       {invalid, "release"},
       true},
  };
  int handled = 0;
  pipeline_.set_handler(
      [&handled](std::string_view, const nlohmann::json& args, Window&, bridge::ReplyFn reply) {
        ++handled;
        EXPECT_EQ(args, (nlohmann::json{{"x", 1}}));
        reply(bridge::Reply{true, "called", {}});
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    log_.clear();
    handled = 0;
    receive(c.text, c.source, std::string_view(c.window) == "main" ? main_ : audio_, c.numbered);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(handled, c.events.empty() || c.events.front() != ok ? 0 : 1);
    if (c.logged) {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_EQ(log_[0].rfind("bridge: ", 0), 0u) << log_[0];
    } else {
      EXPECT_TRUE(log_.empty());
    }
  }
}

TEST_F(PageCallTest, ControlCharactersInNamesAreEscapedInRefusalsAndTheLog) {
  const std::string name = std::string("a\nb\x01", 4) + std::string(1, '\0') + "\xe2\x80\xa8";
  receive(call_text(name, kToken), "https://elsewhere.example/\n", main_);
  ASSERT_EQ(log_.size(), 1u);
  for (char c : log_[0]) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << log_[0];
  EXPECT_EQ(log_[0].find("\xe2\x80\xa8"), std::string::npos);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].find('\0'), std::string::npos);
}

TEST_F(PageCallTest, AFloodOfJunkGrowsTheLogByTheBoundOnly) {
  for (int i = 0; i < 1000; ++i) {
    const bool numbered = i % 2 == 0;
    const std::string number = std::to_string(i);
    receive(i % 3 == 0 ? "junk " + number : call_text("x" + number, "guess"),
            i % 5 == 0 ? "https://elsewhere.example/" : "https://game.example/", main_, numbered);
  }
  EXPECT_EQ(log_.size(), bridge::RefusalLog::kMaxLines + 1);
  EXPECT_EQ(log_.back(), "bridge: further refusals not logged");
  // Every message that could be answered was answered once.
  int answers = 0, releases = 0;
  for (const auto& e : events_) (e == "release" ? releases : answers) += 1;
  EXPECT_EQ(answers, opened_);
  EXPECT_EQ(releases, opened_);
}

TEST_F(PageCallTest, EveryCallIsAnsweredExactlyOnceOnTheMainThread) {
  struct Case {
    const char* name;
    std::function<void(bridge::ReplyFn)> body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"answered twice",
       [](bridge::ReplyFn r) {
         r(bridge::Reply{true, 1, {}});
         r(bridge::Reply{true, 2, {}});
       },
       "answer 1"},
      {"dropped unanswered", [](bridge::ReplyFn) {}, "error Command ping was not answered"},
      {"throws", [](bridge::ReplyFn) { throw std::runtime_error("boom"); }, "error Command ping failed"},
      {"answered from a worker",
       [](bridge::ReplyFn r) { std::thread([r] {
                                 r(bridge::Reply{false, nullptr, "late"});
                               }).join(); },
       "error late"},
      {"dropped on a worker",
       [](bridge::ReplyFn r) { std::thread([r = std::move(r)]() mutable { r = {}; }).join(); },
       "error Command ping was not answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    pipeline_.set_handler([&c](std::string_view, const nlohmann::json&, Window&, bridge::ReplyFn reply) {
      c.body(std::move(reply));
    });
    receive(call_text("ping", kToken), "https://game.example/", main_);
    queue_.run_queued();  // a later turn of the loop: what workers handed over
    EXPECT_EQ(events_, (std::vector<std::string>{c.answer, "release"}));
  }
}

TEST_F(PageCallTest, ATransportThatRefusesOnItsOwnGetsTheRefusalsThatWay) {
  pipeline_.set_handler([](std::string_view, const nlohmann::json&, Window&, bridge::ReplyFn reply) {
    reply(bridge::Reply{false, nullptr, "body error"});
  });
  auto open = [this](std::optional<double>) -> std::optional<ReplyChannel> {
    return ReplyChannel{[this](const bridge::Reply& r) { events_.push_back("answer " + r.error); },
                        [this] { events_.push_back("release"); },
                        [this](const std::string& error) { events_.push_back("refuse " + error); }};
  };
  pipeline_.receive(PageCallPipeline::Message{"junk", "https://game.example/"}, main_, open);
  pipeline_.receive(PageCallPipeline::Message{call_text("ping", kToken), "https://game.example/"}, main_,
                    open);
  EXPECT_EQ(events_, (std::vector<std::string>{"refuse invalid bridge message", "release",
                                               "answer body error", "release"}));
}

TEST_F(PageCallTest, NoHandlerAnswersNotFound) {
  receive(call_text("ping", kToken), "https://game.example/", main_);
  EXPECT_EQ(events_, (std::vector<std::string>{"error Command ping not found", "release"}));
}

TEST_F(PageCallTest, AnAnswerGoesOutBeforeTheScriptsItsCallRelays) {
  main_.page_loaded();
  audio_.page_loaded();
  pipeline_.set_handler(
      [this](std::string_view, const nlohmann::json&, Window& caller, bridge::ReplyFn reply) {
        audio_.eval("play()");
        caller.eval("event()");
        reply(bridge::Reply{true, nullptr, {}});
      });
  receive(call_text("audio_play", kToken), "https://game.example/", main_);
  // In the same turn of the loop: nothing waits for a later one.
  EXPECT_EQ(events_, (std::vector<std::string>{"answer null", "script play()", "script event()", "release"}));
}

TEST_F(PageCallTest, UnreadableArgumentsReachTheHandlerMarkedSo) {
  pipeline_.set_handler([](std::string_view, const nlohmann::json& args, Window&, bridge::ReplyFn reply) {
    reply(bridge::Reply{true, args.is_binary(), {}});
  });
  pipeline_.receive(PageCallPipeline::Message{call_text("ping", kToken), "https://game.example/", true},
                    main_, channel());
  EXPECT_EQ(events_.front(), "answer true");
}

}  // namespace
}  // namespace morvane::shell
