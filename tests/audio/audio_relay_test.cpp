/*
 * Checks the text of the scripts exchanged between the game page and the audio player, and which
 * window each one is evaluated in. The script tests compare built strings character for character;
 * the relay and event tests use a FakeApp whose windows record their calls. Player scripts go
 * through relay to the window called audio, while forward_event goes the other way, to main. Each
 * test that needs windows builds its own FakeApp, so recorded calls do not carry over.
 */
#include "audio/audio_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_strings.h"
#include "support/fake_platform.h"

namespace morvane::audio {
namespace {

using test::FakeApp;
using Strings = std::vector<std::string>;

// The expected scripts are raw strings, so \n in them is a backslash and a letter, not a line
// break. Numbers must come out without an exponent: 1e-7 becomes 0.0000001. The separator text is
// split before its "a" because the hex escape would otherwise take that letter as another digit.
TEST(AudioScripts, PlayWritesTheUrlLiteralAndTheStartTime) {
  struct Case {
    std::string url;
    double start;
    std::string script;
  } cases[] = {
      {"music/theme.mp3", 0, R"(audioPlayer.play("music/theme.mp3", 0))"},
      {"music/theme.mp3", 83.25, R"(audioPlayer.play("music/theme.mp3", 83.25))"},
      {"https://cdn.example/a.ogg?x=1&y=2", 12,
       R"(audioPlayer.play("https://cdn.example/a.ogg?x=1&y=2", 12))"},
      {"a.mp3", -2.5, R"(audioPlayer.play("a.mp3", -2.5))"},
      {"a.mp3", 1e-7, R"(audioPlayer.play("a.mp3", 0.0000001))"},
      {"a.mp3", 1e21, R"(audioPlayer.play("a.mp3", 1000000000000000000000))"},
      {"it's", 0, R"(audioPlayer.play("it's", 0))"},
      {"say \"hi\"", 0, R"(audioPlayer.play("say \"hi\"", 0))"},
      {"back\\slash", 0, R"(audioPlayer.play("back\\slash", 0))"},
      {"line\nbreak\r", 0, R"(audioPlayer.play("line\nbreak\r", 0))"},
      {"sep\xE2\x80\xA8"
       "a\xE2\x80\xA9",
       0, R"(audioPlayer.play("sep\u2028a\u2029", 0))"},
      {"\x01", 0, R"(audioPlayer.play("\u0001", 0))"},
      {"</script>", 0, R"(audioPlayer.play("</script>", 0))"},
      {"\"); evil(); (\"", 0, R"(audioPlayer.play("\"); evil(); (\"", 0))"},
  };
  for (const auto& c : cases) EXPECT_EQ(play_script(c.url, c.start), c.script);
}

// Volumes are not clamped: -1 and 2.5 pass through unchanged. The sum 0.1 + 0.2 is not the double
// 0.3, so it needs 17 digits to read back as the same value.
TEST(AudioScripts, FixedAndVolumeScripts) {
  EXPECT_EQ(kPauseScript, "audioPlayer.pause()");
  EXPECT_EQ(kResumeScript, "audioPlayer.resume()");
  EXPECT_EQ(kStopScript, "audioPlayer.stop()");
  EXPECT_EQ(kSkipScript, "audioPlayer.fadeOut(0.5)");
  struct Case {
    double volume;
    std::string script;
  } cases[] = {
      {1, "audioPlayer.setVolume(1)"},
      {0.5, "audioPlayer.setVolume(0.5)"},
      {0.35, "audioPlayer.setVolume(0.35)"},
      {0, "audioPlayer.setVolume(0)"},
      {-1, "audioPlayer.setVolume(-1)"},
      {2.5, "audioPlayer.setVolume(2.5)"},
      {0.1 + 0.2, "audioPlayer.setVolume(0.30000000000000004)"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_volume_script(c.volume), c.script);
}

TEST(AudioScripts, HostileUrlsStayInsideOneLiteral) {
  for (const auto& url : test::hostile_strings()) {
    std::string script = play_script(url, 0);
    ASSERT_TRUE(script.starts_with("audioPlayer.play(\""));
    ASSERT_TRUE(script.ends_with("\", 0)"));
    // Inside the literal every quote is escaped and no raw line break or separator remains.
    std::string_view literal(script.data() + 17, script.size() - 17 - 4);
    // The view still holds both quotes, since only the 17 characters of "audioPlayer.play(" and
    // the 4 of ", 0)" were cut off; the loop checks what lies between them. Writing i + 1 < size
    // rather than i < size - 1 avoids unsigned wrap-around. For the empty text the literal is two
    // quotes and the loop does not run.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
      if (literal[i] == '\\') {
        ++i;
        continue;
      }
      ASSERT_NE(literal[i], '"') << script.substr(0, 200);
      ASSERT_NE(literal[i], '\n');
      ASSERT_NE(literal[i], '\r');
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and fail
      // this check.
      ASSERT_GE(static_cast<unsigned char>(literal[i]), 0x20);
    }
    // The loop cannot catch U+2028 and U+2029, because each of their bytes is above 0x20, so the
    // whole sequences are searched for.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
  }
}

TEST(AudioScripts, EventScriptTestsTheHookAndCallsItInOneStep) {
  struct Case {
    std::string event;
    double time, duration;
    std::string script;
  } cases[] = {
      {"ended", 0, 0, R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("ended", 0, 0);)"},
      {"timeupdate", 12.5, 180,
       R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("timeupdate", 12.5, 180);)"},
      {"error", 0, 0, R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("error", 0, 0);)"},
      {"it's \"x\"\n", 0.35, 1e21,
       R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("it's \"x\"\n", 0.35, 1000000000000000000000);)"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_script(c.event, c.time, c.duration), c.script);
}

TEST(AudioRelay, EvaluatesOnlyInTheAudioWindow) {
  FakeApp app;
  auto& main = app.add_window("main");
  auto& audio = app.add_window("audio");
  relay(app, play_script("a.mp3", 1.5));
  relay(app, std::string(kPauseScript));
  EXPECT_EQ(audio.calls(), (Strings{R"(eval audioPlayer.play("a.mp3", 1.5))", "eval audioPlayer.pause()"}));
  EXPECT_TRUE(main.calls().empty());
}

TEST(AudioRelay, DropsTheScriptWithoutAnAudioWindowOrWhenEvalFails) {
  FakeApp app;
  auto& main = app.add_window("main");
  relay(app, std::string(kStopScript));
  EXPECT_TRUE(main.calls().empty());
  EXPECT_EQ(app.journal(), Strings{});

  auto& audio = app.add_window("audio");
  // The fake still records a call that fails. One entry in the list therefore shows that relay
  // tried once, did not retry and let no exception out.
  audio.failing.insert("eval");
  relay(app, std::string(kStopScript));
  EXPECT_EQ(audio.calls(), (Strings{"eval audioPlayer.stop()"}));
}

TEST(AudioEvents, ForwardsToTheMainWindowWithAbsentNumbersAsZero) {
  struct Case {
    std::string event;
    std::optional<double> time, duration;
    std::string script;
  } cases[] = {
      {"ended", std::nullopt, std::nullopt,
       R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("ended", 0, 0);)"},
      {"timeupdate", 12.5, std::nullopt,
       R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("timeupdate", 12.5, 0);)"},
      {"timeupdate", std::nullopt, 180,
       R"(if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("timeupdate", 0, 180);)"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto& main = app.add_window("main");
    auto& audio = app.add_window("audio");
    forward_event(app, c.event, c.time, c.duration);
    EXPECT_EQ(main.scripts(), Strings{c.script});
    EXPECT_TRUE(audio.calls().empty());
  }
}

TEST(AudioEvents, NothingHappensWithoutAMainWindow) {
  FakeApp app;
  // The audio window must not serve as a substitute target when main is absent.
  auto& audio = app.add_window("audio");
  forward_event(app, "ended", std::nullopt, std::nullopt);
  EXPECT_TRUE(audio.calls().empty());
}

}  // namespace
}  // namespace morvane::audio
