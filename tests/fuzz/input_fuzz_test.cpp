// Seeded random inputs against the code that reads what a page or a peer controls: the bridge message
// through argument reading into the command table, the display.json text, and the Discord IPC frame
// decoder. Each target runs for MORVANE_FUZZ_SECONDS (default 20) under the sanitizers of the test
// build; MORVANE_FUZZ_SEED repeats a run (the seed is printed). A crash or sanitizer report ends the
// run; a broken invariant fails the test with the seed and the execution that broke it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bridge/bridge_harness.h"
#include "bridge/command_table.h"
#include "bridge/dispatch.h"
#include "bridge/page_message.h"
#include "presence/activity.h"
#include "presence/discord_presence.h"
#include "presence/ipc_frame.h"
#include "windows/display_settings.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::seconds budget() {
  const char* text = std::getenv("MORVANE_FUZZ_SECONDS");
  return std::chrono::seconds(text ? std::strtol(text, nullptr, 10) : 20);
}

std::uint64_t seed_for(const char* target) {
  const char* text = std::getenv("MORVANE_FUZZ_SEED");
  std::uint64_t seed = text ? std::strtoull(text, nullptr, 10) : std::random_device{}();
  std::cout << target << ": seed " << seed << " (MORVANE_FUZZ_SEED=" << seed << " repeats it)" << std::endl;
  return seed;
}

// Random texts and JSON texts. JSON is built as text, so it may hold what a JSON writer never makes from
// valid strings (lone surrogate escapes) and nests as deep as wanted without recursion here.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool one_in(std::size_t n) { return below(n) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Mostly short, now and then megabytes: up to the whole message's bound and just past it.
  std::size_t length() {
    if (one_in(5000))
      return pick(std::vector<std::size_t>{1 << 20, 3 << 20, 16 << 20, bridge::kMaxMessageBytes - 64,
                                           bridge::kMaxMessageBytes + 1});
    if (one_in(20)) return below(5000);
    return below(12);
  }

  std::string string_body() {
    static const std::vector<std::string> pieces = {"a",         "Z",       " ",        "x",
                                                    "\\n",       "\\u0000", "\\\\",     "\\\"",
                                                    "\\/",       "\\udc00", "\\ud800",  "\\ud83c\\udfae",
                                                    "\\ud83c",   "\\u2028", "\xC3\xA9", "\xF0\x9F\x8E\xAE",
                                                    "</script>", "'",       "1280x720", "fullscreen",
                                                    "\\t",       "\\uFFFF", "\\u00e9"};
    std::size_t n = length();
    std::string out;
    if (n > 64) return std::string(n, 'x');
    for (std::size_t i = 0; i < n; ++i) out += pick(pieces);
    return out;
  }

  std::string string() { return "\"" + string_body() + "\""; }

  std::string key() {
    static const std::vector<std::string> keys = {
        "msg",   "width",      "height",      "enabled",   "mode",      "resolution",  "data",
        "url",   "startTime",  "volume",      "event",     "time",      "duration",    "details",
        "state", "largeImage", "buttonLabel", "buttonUrl", "__proto__", "constructor", "window",
        "app",   "",           "\\udc00",     "msg\\u0000"};
    return one_in(6) ? string() : "\"" + pick(keys) + "\"";
  }

  std::string number() {
    static const std::vector<std::string> numbers = {"0",
                                                     "-0",
                                                     "1",
                                                     "-1",
                                                     "1280",
                                                     "1280.5",
                                                     "4294967295",
                                                     "4294967296",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "-9223372036854775808",
                                                     "1e308",
                                                     "-1e308",
                                                     "1e-400",
                                                     "0.1",
                                                     "12.5",
                                                     "3e2"};
    return pick(numbers);
  }

  // A value nested `levels` deep: arrays or objects in a chain.
  std::string chain(std::size_t levels) {
    bool objects = one_in(2);
    std::string out;
    out.reserve(levels * 6);
    for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
    out += one_in(2) ? "1" : "[]";
    for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
    return out;
  }

  std::string value(int depth = 0) {
    switch (below(depth > 3 ? 5 : 9)) {
      case 0:
        return pick(std::vector<std::string>{"null", "true", "false"});
      case 1:
      case 2:
        return number();
      case 3:
      case 4:
        return string();
      case 5:
        if (!one_in(8)) return string();
        if (one_in(200)) return chain(pick(std::vector<std::size_t>{10000, 100000}));
        return chain(pick(std::vector<std::size_t>{1, 2, 511, 512, 513, 2000}));
      case 6: {
        std::string out = "[";
        for (std::size_t i = 0, n = below(5); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (std::size_t i = 0, n = below(5); i < n; ++i)
          out += (i ? "," : "") + key() + ":" + value(depth + 1);
        return out + "}";
      }
    }
  }

  std::string command() {
    static std::vector<std::string> names;
    if (names.empty()) {
      for (const auto& c : bridge::command_table()) names.emplace_back(c.name);
      names.insert(names.end(),
                   {"Exit_App", "exit_app ", "debug_log\\u0000", "", "\\udc00", "x\\nSTARTUP: y"});
    }
    return "\"" + pick(names) + "\"";
  }

  // An argument object for the command: its own keys with values of every kind, sometimes extra keys.
  std::string args() {
    if (one_in(20)) return value();
    std::string out = "{";
    for (std::size_t i = 0, n = below(7); i < n; ++i) out += (i ? "," : "") + key() + ":" + value();
    return out + "}";
  }

  std::string message() {
    std::string out = "{";
    if (!one_in(10)) out += "\"token\":\"t\",";
    out += "\"command\":" + (one_in(30) ? value() : command());
    if (!one_in(10)) out += ",\"args\":" + args();
    return out + "}";
  }

  // A few random edits: bytes changed, inserted, deleted, or a piece repeated.
  std::string mutate(std::string text) {
    for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
      std::size_t at = below(text.size() + 1);
      switch (below(4)) {
        case 0:
          if (at < text.size()) text[at] = static_cast<char>(below(256));
          break;
        case 1:
          text.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 2:
          if (at < text.size()) text.erase(at, 1 + below(8));
          break;
        default: {
          std::size_t len = below(16);
          if (at + len <= text.size()) text.insert(at, text.substr(at, len));
        }
      }
    }
    return text;
  }

 private:
  std::mt19937_64 rng_;
};

// Runs `one` with fresh inputs until the budget is spent; reports the executions.
template <class F>
void run_for_budget(const char* target, F one) {
  std::uint64_t seed = seed_for(target);
  Gen gen(seed);
  const auto end = Clock::now() + budget();
  std::uint64_t executions = 0;
  do {
    SCOPED_TRACE(std::string(target) + " seed " + std::to_string(seed) + " execution " +
                 std::to_string(executions));
    one(gen);
    ++executions;
    if (::testing::Test::HasFailure()) break;
  } while (Clock::now() < end);
  std::cout << target << ": " << executions << " executions" << std::endl;
  ::testing::Test::RecordProperty("executions", std::to_string(executions));
}

TEST(Fuzz, BridgeMessagesThroughArgumentsIntoTheCommandTable) {
  const std::vector<std::string> seeds = {
      // Calls from the bridge and dispatch test tables.
      R"({"token":"t","command":"set_window_size","args":{"width":4294967295,"height":0}})",
      R"({"token":"t","command":"set_window_size","args":{"width":1280.5,"height":720}})",
      R"({"token":"t","command":"audio_event","args":{"event":"timeupdate","time":null,"duration":3}})",
      R"({"token":"t","command":"discord_update","args":{"data":{"details":"d","state":"s","buttonLabel":"b","buttonUrl":"u"}}})",
      R"({"token":"t","command":"debug_log","args":{"msg":"a\udc00b","__proto__":{}}})",
      R"({"token":"t","command":"save_display_config","args":{"mode":"windowed","resolution":"1280x720"}})",
      R"({"token":"t","command":"audio_play","args":{"url":"https://x/y.mp3","startTime":12.5}})",
      R"({"token":"t","command":"get_window_state","args":{"window":1,"app":2}})",
      R"({"command":"Exit_App"})"};
  run_for_budget("bridge", [&](Gen& gen) {
    std::string text =
        gen.one_in(4) ? gen.mutate(gen.one_in(2) ? gen.pick(seeds) : gen.message()) : gen.message();
    auto read = bridge::read_page_message(text);
    auto* message = std::get_if<bridge::PageMessage>(&read);
    if (!message) return;
    test::Harness h;
    presence::DiscordPresence presence(presence::DiscordState{}, [](std::string_view) {});
    test::ManualExecutor executor;
    bridge::Dispatcher dispatcher(bridge::Services{h.app, presence, h.recorder}, executor, h.hooks());
    test::Replies replies;
    dispatcher.dispatch(message->command, message->args, h.main, replies.fn());
    executor.run_all();
    ASSERT_EQ(replies.count(), 1u) << text.substr(0, 200);
    const bridge::Reply reply = replies.all()[0];
    if (!reply.ok) {
      ASSERT_FALSE(reply.error.empty());
    }
    // The answer is what the shell writes out for the page.
    (void)reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A string message of any size that the message bound let through is logged whole.
    if (message->command == "debug_log" && message->args.is_object()) {
      auto msg = message->args.find("msg");
      if (msg != message->args.end() && msg->is_string()) {
        ASSERT_TRUE(reply.ok) << reply.error.substr(0, 200);
        ASSERT_EQ(h.logs.entries(), std::vector<std::string>{msg->get<std::string>()});
      }
    }
    // Whatever reached a body as data also builds an activity.
    if (message->command == "discord_update" && reply.ok && message->args.is_object()) {
      (void)presence::activity_to_wire(presence::activity_from_page_data(message->args["data"], 0));
    }
  });
}

TEST(Fuzz, DisplaySettingsText) {
  const std::vector<std::string> seeds = {
      // Rows of the display settings reader's table.
      R"({"mode":"windowed","resolution":"1280x720"})",
      R"({"mode":5,"resolution":"1600x900"})",
      R"({"mode":"","resolution":null})",
      R"({"mode":"windowed","resolution":["1280x720"]})",
      R"({"mode":"windowed","mode":"fullscreen","resolution":"1x2","resolution":"3x4"})",
      " \n\t{\"mode\":\"windowed\",\"resolution\":\"1024x768\"}\r\n ",
      R"(["windowed","1280x720"])",
      "",
      R"({"mode":"windowed","resolution":"+0001280x0720"})",
      R"({"mode":"windowed","resolution":"4294967296x1"})",
      "\xEF\xBB\xBF{\"mode\":\"windowed\",\"resolution\":\"800x600\"}"};
  run_for_budget("display", [&](Gen& gen) {
    std::string text;
    if (gen.one_in(3)) {
      text = "{\"mode\":" + (gen.one_in(2) ? gen.string() : gen.value()) + ",\"resolution\":\"" +
             gen.number() + (gen.one_in(2) ? "x" : "X") + gen.number() + "\"}";
    } else {
      text = gen.mutate(gen.pick(seeds));
    }
    DisplaySettings settings = parse_display_settings(text);
    // What was read, saved and read again, is read the same: the file's round trip loses nothing.
    const std::string saved = display_config_text(
        settings.mode, std::to_string(settings.width) + "x" + std::to_string(settings.height));
    DisplaySettings again = parse_display_settings(saved);
    ASSERT_EQ(again.mode, settings.mode) << text;
    ASSERT_EQ(again.width, settings.width) << text;
    ASSERT_EQ(again.height, settings.height) << text;
    ASSERT_EQ(again.fullscreen, settings.fullscreen) << text;
  });
}

TEST(Fuzz, DiscordFrameDecoder) {
  using namespace presence::ipc;
  const std::vector<std::string> bodies = {// Bodies of the IPC frame and client tests.
                                           R"({"evt":"READY","data":{"v":1}})",
                                           R"({"cmd":"SET_ACTIVITY","nonce":"1","data":null})",
                                           R"({"code":1000,"message":"closed"})",
                                           "",
                                           "{}",
                                           "[]",
                                           "not json"};
  run_for_budget("frames", [&](Gen& gen) {
    std::string stream;
    for (std::size_t i = 0, n = 1 + gen.below(4); i < n; ++i) {
      std::string body = gen.one_in(2) ? gen.pick(bodies) : gen.value();
      if (body.size() > kMaxBodySize) body.resize(kMaxBodySize);
      auto opcode = static_cast<Opcode>(gen.below(6));
      stream += encode_frame(opcode, body);
    }
    if (gen.one_in(2)) stream = gen.mutate(stream);
    FrameDecoder decoder;
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t chunk = 1 + gen.below(gen.one_in(2) ? 16 : stream.size());
      decoder.feed(std::string_view(stream).substr(at, chunk));
      at += chunk;
      while (auto frame = decoder.next()) {
        ASSERT_LE(frame->body.size(), kMaxBodySize);
        ASSERT_LE(static_cast<std::uint32_t>(frame->opcode), 4u);
        if (auto body = parse_body(frame->body)) {
          ASSERT_TRUE(body->is_object());
        }
      }
    }
  });
}

}  // namespace
}  // namespace morvane
