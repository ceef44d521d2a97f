/*
 * Sends calls through Dispatcher as a page would, with a command name, JSON arguments, a calling
 * window and a reply function, and checks the answer, the lane and what the fakes recorded. The
 * Dispatch tests use a ManualExecutor, so posted jobs wait until the test runs or drops them; the
 * LaneDispatch tests use LaneExecutor and wait for answers that come later. One rule runs through
 * them: a call is answered exactly once, whether it is unknown, refused, run, failed or dropped.
 * Reply functions and hooks point back to their Replies and Harness, so those must outlive the
 * calls.
 */
#include "bridge/dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/lane_executor.h"
#include "bridge_harness.h"
#include "support/roaming_folder.h"
#include "support/temp_dir.h"

namespace morvane::bridge {
namespace {

using nlohmann::json;
using test::Gate;
using test::Harness;
using test::ManualExecutor;
using test::Replies;
using Strings = std::vector<std::string>;

// One call through a dispatcher on a manual executor, with every posted job run afterwards.
struct Outcome {
  // A list and not a single reply, so that a missing or a second answer can be seen.
  std::vector<Reply> replies;
  // The lanes that jobs were posted to; empty when the call was answered without posting, as for
  // refused calls.
  std::vector<Lane> lanes;
};

// Uses a new dispatcher and executor per call, while the Harness belongs to the test, so records
// add up over several calls. Without a caller, the "main" window makes the call. The executor
// reports no lane as idle, so commands that belong to a lane are always posted here.
Outcome call(Harness& h, std::string_view name, const json& args, platform::Window* caller = nullptr) {
  ManualExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies replies;
  dispatcher.dispatch(name, args, caller ? *caller : h.main, replies.fn());
  Outcome out;
  // Must come before run_all, which empties the queue that lanes() reads.
  out.lanes = executor.lanes();
  executor.run_all();
  out.replies = replies.all();
  return out;
}

std::string width_error(const std::string& detail) {
  return "invalid args `width` for command `set_window_size`: " + detail;
}

// Names are compared exactly, and the error repeats the name as it was sent, even when it is empty
// or ends in a line break.
TEST(Dispatch, UnknownNamesAreNotFoundAndChangeNothing) {
  for (std::string name : {"Exit_App", "exit_app ", "exitapp", "", "get_window_state\n", "__proto__"}) {
    Harness h;
    Outcome out = call(h, name, json::object());
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_FALSE(out.replies[0].ok);
    EXPECT_EQ(out.replies[0].error, "Command " + name + " not found");
    EXPECT_TRUE(out.lanes.empty());
    EXPECT_TRUE(h.untouched());
    // Some of these names are close to exit_app, so the test also makes sure that none of them
    // asked the app to exit.
    EXPECT_TRUE(h.app.exit_requests().empty());
  }
}

// Covers refusals as the page sees them, with the full text, next to accepted calls at the edges,
// such as a width of 4294967295 with a height of 0. An array passed as the argument object counts
// as empty, so [1280, 720] fails on a missing width. For audio_event, a missing event is reported
// ahead of a bad time, because event is read first.
TEST(Dispatch, ArgumentEdgeCases) {
  const std::string kWhole = "a whole number from 0 to 4294967295";
  struct Case {
    std::string name;
    json args;
    std::string error;  // empty: accepted
  } cases[] = {
      {"set_window_size", json::object(), width_error("command set_window_size missing required key width")},
      {"set_window_size",
       {{"width", 1280}},
       "invalid args `height` for command `set_window_size`: command set_window_size missing required key "
       "height"},
      {"set_window_size",
       {{"width", 1280.5}, {"height", 720}},
       width_error("invalid value: floating point `1280.5`, expected " + kWhole)},
      {"set_window_size",
       {{"width", -1}, {"height", 720}},
       width_error("invalid value: integer `-1`, expected " + kWhole)},
      {"set_window_size",
       {{"width", 4294967296u}, {"height", 720}},
       width_error("invalid value: integer `4294967296`, expected " + kWhole)},
      {"set_window_size",
       {{"width", "1280"}, {"height", 720}},
       width_error("invalid type: string \"1280\", expected " + kWhole)},
      {"set_window_size", {{"width", 4294967295u}, {"height", 0}}, ""},
      {"set_window_size", json::array({1280, 720}),
       width_error("command set_window_size missing required key width")},
      {"set_fullscreen",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `set_fullscreen`: invalid type: string \"true\", expected a "
       "boolean (true "
       "or false)"},
      {"set_fullscreen",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_fullscreen`: invalid type: integer `1`, expected a boolean "
       "(true or "
       "false)"},
      {"set_fullscreen", json::object(),
       "invalid args `enabled` for command `set_fullscreen`: command set_fullscreen missing required key "
       "enabled"},
      {"set_fullscreen", {{"enabled", true}}, ""},
      {"set_fullscreen", {{"enabled", false}}, ""},
      {"audio_event", {{"event", "ended"}}, ""},
      {"audio_event", {{"event", "ended"}, {"time", nullptr}}, ""},
      {"audio_event",
       {{"event", "ended"}, {"time", "3"}},
       "invalid args `time` for command `audio_event`: invalid type: string \"3\", expected a number or "
       "null"},
      {"audio_event",
       {{"event", "ended"}, {"time", 1}, {"duration", "3"}},
       "invalid args `duration` for command `audio_event`: invalid type: string \"3\", expected a number or "
       "null"},
      {"audio_event",
       {{"time", "3"}},
       "invalid args `event` for command `audio_event`: command audio_event missing required key event"},
      {"audio_play",
       {{"url", "a.mp3"}},
       "invalid args `startTime` for command `audio_play`: command audio_play missing required key "
       "startTime"},
      {"audio_play", {{"url", "a.mp3"}, {"startTime", 0}}, ""},
      {"audio_play", {{"url", "a.mp3"}, {"startTime", 12.5}}, ""},
      {"audio_play",
       {{"url", "a.mp3"}, {"startTime", "12"}},
       "invalid args `startTime` for command `audio_play`: invalid type: string \"12\", expected a number"},
      {"audio_play", json::object(),
       "invalid args `url` for command `audio_play`: command audio_play missing required key url"},
      {"audio_set_volume",
       {{"volume", "0.5"}},
       "invalid args `volume` for command `audio_set_volume`: invalid type: string \"0.5\", expected a "
       "number"},
      {"discord_update", {{"data", 5}}, ""},
      {"discord_update", {{"data", "text"}}, ""},
      {"discord_update", {{"data", nullptr}}, ""},
      {"discord_update", json::object(),
       "invalid args `data` for command `discord_update`: command discord_update missing required key data"},
      {"debug_log",
       {{"msg", 5}},
       "invalid args `msg` for command `debug_log`: invalid type: integer `5`, expected a string"},
      {"save_display_config",
       {{"mode", "windowed"}},
       "invalid args `resolution` for command `save_display_config`: command save_display_config missing "
       "required key "
       "resolution"},
      {"exit_app", nullptr, ""},
      {"recording_status", "not an object", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // A new Harness for each case keeps the records of an accepted call from making a later
    // refusal look as if it had done something.
    Harness h;
    Outcome out = call(h, c.name, c.args);
    ASSERT_EQ(out.replies.size(), 1u);
    if (c.error.empty()) {
      EXPECT_TRUE(out.replies[0].ok) << out.replies[0].error;
    } else {
      EXPECT_FALSE(out.replies[0].ok);
      EXPECT_EQ(out.replies[0].error, c.error);
      // A refused call runs no body and logs nothing.
      EXPECT_TRUE(out.lanes.empty());
      EXPECT_TRUE(h.untouched());
    }
  }
}

// Two harnesses start in the same state, and only the second call carries extra keys. Equal
// answers and equal window calls show that the keys changed nothing, and the silent audio window
// shows that "window" in the page object does not choose the target.
TEST(Dispatch, InjectedNamesInThePageObjectAreIgnored) {
  Harness plain;
  plain.main.fullscreen = true;
  plain.main.inner = platform::Size{1600, 900};
  Outcome without = call(plain, "get_window_state", json::object());

  Harness keyed;
  keyed.main.fullscreen = true;
  keyed.main.inner = platform::Size{1600, 900};
  Outcome with = call(keyed, "get_window_state", {{"window", "audio"}, {"app", 1}, {"other", json::array()}});

  ASSERT_EQ(without.replies.size(), 1u);
  ASSERT_EQ(with.replies.size(), 1u);
  EXPECT_EQ(with.replies[0].value, without.replies[0].value);
  EXPECT_EQ(keyed.main.calls(), plain.main.calls());
  EXPECT_TRUE(keyed.audio.calls().empty());
}

// One successful call and everything it should cause. An answer of nullptr is JSON null, the
// result of commands that return nothing.
struct BodyCase {
  std::string name;
  json args;
  json answer;
  Strings journal;  // app and window calls, in order
};

// Turning fullscreen on takes three window steps, turning it off only one. Text put into a script
// is quoted and escaped as JSON, and a null duration is written as 0. Audio commands go to the
// "audio" window and audio_event goes to "main".
TEST(Dispatch, BodiesActOnTheCallingWindowAndTheLabelledWindows) {
  const BodyCase cases[] = {
      {"exit_app", json::object(), nullptr, {"request_exit 0"}},
      {"set_fullscreen",
       {{"enabled", true}},
       nullptr,
       {"main: set_decorations false", "main: unmaximize", "main: set_fullscreen true"}},
      {"set_fullscreen", {{"enabled", false}}, nullptr, {"main: set_fullscreen false"}},
      {"get_window_state",
       json::object(),
       {{"fullscreen", false},
        {"width", 1280},
        {"height", 720},
        {"screenWidth", 1920},
        {"screenHeight", 1080}},
       {"main: is_fullscreen", "main: inner_size", "main: monitor_size"}},
      {"audio_play",
       {{"url", "it's \"x\"\n"}, {"startTime", 83.25}},
       nullptr,
       {R"(audio: eval audioPlayer.play("it's \"x\"\n", 83.25))"}},
      {"audio_pause", json::object(), nullptr, {"audio: eval audioPlayer.pause()"}},
      {"audio_resume", json::object(), nullptr, {"audio: eval audioPlayer.resume()"}},
      {"audio_stop", json::object(), nullptr, {"audio: eval audioPlayer.stop()"}},
      {"audio_set_volume", {{"volume", 0.5}}, nullptr, {"audio: eval audioPlayer.setVolume(0.5)"}},
      {"audio_skip", json::object(), nullptr, {"audio: eval audioPlayer.fadeOut(0.5)"}},
      {"audio_event",
       {{"event", "timeupdate"}, {"time", 12.5}, {"duration", nullptr}},
       nullptr,
       {R"(main: eval if (window.__MORVANE_AUDIO_EVENT) window.__MORVANE_AUDIO_EVENT("timeupdate", 12.5, 0);)"}},
      {"save_display_config", {{"mode", "windowed"}, {"resolution", "1280x720"}}, nullptr, {}},
      {"debug_log", {{"msg", "two\nlines"}}, nullptr, {}},
      {"discord_update", {{"data", {{"details", "x"}}}}, nullptr, {}},
      {"recording_status", json::object(), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Outcome out = call(h, c.name, c.args);
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_TRUE(out.replies[0].ok) << out.replies[0].error;
    EXPECT_EQ(out.replies[0].value, c.answer);
    // The whole journal is compared, so an extra or reordered window call fails as well. Rows with
    // an empty journal have effects only in the hooks and services, or none at all.
    EXPECT_EQ(h.app.journal(), c.journal);
  }
}

// The calls share one Harness, so each list shows their effects in order. An empty message still
// makes a log entry, a line break reaches the log hook unchanged, and discord_update passes on any
// JSON, even the number 5.
TEST(Dispatch, SideEffectsGoThroughTheHooksAndServices) {
  Harness h;
  call(h, "save_display_config", {{"mode", "windowed"}, {"resolution", "1280x720"}});
  call(h, "debug_log", {{"msg", ""}});
  call(h, "debug_log", {{"msg", "two\nlines"}});
  call(h, "discord_update", {{"data", {{"details", "x"}}}});
  call(h, "discord_update", {{"data", 5}});
  EXPECT_EQ(h.saves.entries(), Strings{"windowed | 1280x720"});
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(h.logs.entries(), (Strings{"", "two\nlines"}));
  EXPECT_EQ(h.presence.updates(), (std::vector<json>{{{"details", "x"}}, 5}));
}

// Arguments of megabytes reach their bodies whole: a song as a data: URL, a long log message.
TEST(Dispatch, LargeArgumentsReachTheirBodiesWhole) {
  const std::string url = "data:audio/mpeg;base64," + std::string(16 * 1024 * 1024, 'A');
  // Ends with a line break and a U+2028 separator, which must reach the log hook as they are; any
  // escaping is left to what comes after the hook.
  const std::string msg = std::string(3 * 1024 * 1024, 'x') + "\nline\u2028end";
  Harness h;
  Outcome play = call(h, "audio_play", {{"url", url}, {"startTime", 0}});
  Outcome log = call(h, "debug_log", {{"msg", msg}});
  ASSERT_EQ(play.replies.size(), 1u);
  EXPECT_TRUE(play.replies[0].ok) << play.replies[0].error.substr(0, 300);
  ASSERT_EQ(log.replies.size(), 1u);
  EXPECT_TRUE(log.replies[0].ok) << log.replies[0].error.substr(0, 300);
  const Strings journal = h.app.journal();
  ASSERT_EQ(journal.size(), 1u);
  // EXPECT_TRUE on a comparison and not EXPECT_EQ, so that a failure prints 100 characters instead
  // of two texts of 16 MiB each.
  EXPECT_TRUE(journal[0] == "audio: eval audioPlayer.play(\"" + url + "\", 0)") << journal[0].substr(0, 100);
  EXPECT_TRUE(h.logs.entries() == Strings{msg});
}

TEST(Dispatch, TheStandardSaveHookWritesDisplayJson) {
  test::TempDir dir;
  // Declared after the TempDir and so destroyed before it: the roaming folder is released while
  // the directory still exists.
  test::ScopedRoamingFolder roaming(dir.path());
  Harness h;
  bridge::Hooks hooks = h.hooks();
  hooks.save_display = nullptr;  // the real writer
  ManualExecutor executor;
  Dispatcher dispatcher(h.services(), executor, hooks);
  Replies replies;
  dispatcher.dispatch("save_display_config", {{"mode", "windowed"}, {"resolution", "1280x720"}}, h.main,
                      replies.fn());
  // There is no run_all here: saving is done inside dispatch itself, so the answer and the file
  // are there once it returns.
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_EQ(replies.all()[0].value, nullptr);
  // The file is compared as exact text: compact JSON, mode before resolution, with no line break
  // at the end.
  EXPECT_EQ(test::read_file(dir.path() / "Morvane" / "display.json"),
            R"({"mode":"windowed","resolution":"1280x720"})");
}

TEST(Dispatch, SetWindowSizeLogsPausesAndSizesOnTheWindowLane) {
  Harness h;
  // With this scale the logged logical screen is 1920 / 1.25 = 1536 by 1080 / 1.25 = 864. The
  // requested 1280x720 is already logical and is set without dividing it by the scale.
  h.main.scale = 1.25;
  Outcome out = call(h, "set_window_size", {{"width", 1280}, {"height", 720}});
  EXPECT_EQ(out.lanes, std::vector<Lane>{Lane::kWindow});
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_EQ(out.replies[0].value, nullptr);
  EXPECT_EQ(h.logs.entries(),
            (Strings{"set_window_size: requested=1280x720 scale=1.25 screen=1920x1080 logical=1536x864",
                     "set_window_size: set logical 1280x720"}));
  // The hook only records the pause, so the test does not really wait 150 ms.
  EXPECT_EQ(h.pauses.entries(), Strings{"150ms"});
  // actions() lists the calls that change the window and leaves out reads such as monitor_size.
  // Fullscreen is left and the window unmaximized before the new size is set, and centring comes
  // last because it depends on that size.
  EXPECT_EQ(h.main.actions(), (Strings{"set_fullscreen false", "set_decorations true", "unmaximize",
                                       "set_inner_size 1280x720", "center"}));
}

TEST(Dispatch, RecorderOutcomesBecomeValuesOrErrors) {
  Harness h;
  // The flag decides how the text is used: with true it becomes the reply's value, with false its
  // error.
  h.recorder.start_outcome = {true, "/app/recordings/a.mp4"};
  h.recorder.stop_outcome = {false, "Not recording"};
  h.recorder.status_answer = true;
  auto& other = h.app.add_window("other");
  // The page names "main", but the call comes from "other", so the two sources of a window can be
  // told apart in the recorder's list.
  Outcome start = call(h, "recording_start", {{"window", "main"}}, &other);
  Outcome stop = call(h, "recording_stop", json::object());
  Outcome status = call(h, "recording_status", json::object());
  EXPECT_EQ(start.lanes, std::vector<Lane>{Lane::kRecording});
  ASSERT_EQ(start.replies.size(), 1u);
  EXPECT_TRUE(start.replies[0].ok);
  EXPECT_EQ(start.replies[0].value, "/app/recordings/a.mp4");
  ASSERT_EQ(stop.replies.size(), 1u);
  EXPECT_FALSE(stop.replies[0].ok);
  EXPECT_EQ(stop.replies[0].error, "Not recording");
  ASSERT_EQ(status.replies.size(), 1u);
  EXPECT_EQ(status.replies[0].value, true);
  // The recorder gets the calling window, whatever the page sent.
  EXPECT_EQ(h.recorder.calls(), (Strings{"start other", "stop", "status"}));
}

// A window command acts on the window that sent it, even if that is neither "main" nor "audio".
TEST(Dispatch, WindowBodiesUseTheCallingWindow) {
  Harness h;
  auto& other = h.app.add_window("other");
  call(h, "set_fullscreen", {{"enabled", false}}, &other);
  EXPECT_EQ(other.calls(), Strings{"set_fullscreen false"});
  EXPECT_TRUE(h.main.calls().empty());
}

TEST(Dispatch, MissingLabelledWindowsStillAnswerNull) {
  test::FakeApp app;
  // This app has neither a "main" nor an "audio" window, so the commands below have no window to
  // run their script in. They still succeed with null, and a page need not handle a missing player
  // as an error.
  auto& caller = app.add_window("elsewhere");
  test::FakePresence presence;
  test::FakeRecorder recorder;
  ManualExecutor executor;
  Harness sink;  // records what the hooks would log
  Dispatcher dispatcher(Services{app, presence, recorder}, executor, sink.hooks());
  Replies replies;
  // An empty {} makes a null JSON value here, which counts as an empty argument object.
  for (auto [name, args] :
       std::vector<std::pair<std::string, json>>{{"audio_play", {{"url", "a"}, {"startTime", 1}}},
                                                 {"audio_pause", {}},
                                                 {"audio_skip", {}},
                                                 {"audio_event", {{"event", "ended"}}}}) {
    dispatcher.dispatch(name, args, caller, replies.fn());
  }
  ASSERT_EQ(replies.count(), 4u);
  for (const auto& reply : replies.all()) {
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nullptr);
  }
  EXPECT_TRUE(app.journal().empty());
  // Only the sink's hooks are wired to the dispatcher, so this check covers logs, pauses and
  // saves; the app used by the calls is checked on the line before.
  EXPECT_TRUE(sink.untouched());
}

TEST(Dispatch, ThrowingBodiesAreAnsweredOnceWithAnError) {
  Harness h;
  h.presence.on_update = [](const json&) { throw std::runtime_error("boom"); };
  // An int is not a std::exception and has no message, so the answer falls back to "unknown
  // error". The runtime_error above has its text passed on to the page.
  h.recorder.on_call = [](std::string_view) { throw 42; };
  Outcome presence = call(h, "discord_update", {{"data", {}}});
  Outcome recorder = call(h, "recording_stop", json::object());
  ASSERT_EQ(presence.replies.size(), 1u);
  EXPECT_FALSE(presence.replies[0].ok);
  EXPECT_EQ(presence.replies[0].error, "command discord_update failed: boom");
  ASSERT_EQ(recorder.replies.size(), 1u);
  EXPECT_EQ(recorder.replies[0].error, "command recording_stop failed: unknown error");
}

// Takes three ways to an answer: debug_log runs inside dispatch, "nope" is refused, and
// set_fullscreen answers from a posted job. If the exception were treated as a failure of the
// body, a second answer would follow and the count would pass 3.
TEST(Dispatch, AThrowingReplyFunctionIsCalledOnceAndDoesNotEscape) {
  Harness h;
  ManualExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  int calls = 0;
  auto throwing = [&](Reply) {
    ++calls;
    throw std::runtime_error("page gone");
  };
  EXPECT_NO_THROW(dispatcher.dispatch("debug_log", {{"msg", "x"}}, h.main, throwing));
  EXPECT_NO_THROW(dispatcher.dispatch("nope", json::object(), h.main, throwing));
  EXPECT_NO_THROW(dispatcher.dispatch("set_fullscreen", {{"enabled", true}}, h.main, throwing));
  // The set_fullscreen reply throws only here, when its job runs; an exception leaving a job would
  // otherwise reach the executor.
  EXPECT_NO_THROW(executor.run_all());
  EXPECT_EQ(calls, 3);
}

TEST(Dispatch, CallsWhoseJobsNeverRunAreAnsweredOnce) {
  Harness h;
  // Declared outside the block, because the reply functions point to it and answers may come as
  // late as the destruction of the jobs, the dispatcher and the executor.
  Replies replies;
  {
    ManualExecutor executor;
    Dispatcher dispatcher(h.services(), executor, h.hooks());
    dispatcher.dispatch("set_window_size", {{"width", 1}, {"height", 1}}, h.main, replies.fn());
    dispatcher.dispatch("recording_stop", json::object(), h.main, replies.fn());
    // Queued calls have no answer yet, so the errors checked below can only come from dropping the
    // jobs.
    EXPECT_EQ(replies.count(), 0u);
    executor.posted.clear();  // the executor shut down before running them
  }
  auto all = replies.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].error, "command set_window_size failed: the application is shutting down");
  EXPECT_EQ(all[1].error, "command recording_stop failed: the application is shutting down");
  // A dropped job must not have run any part of its body.
  EXPECT_TRUE(h.untouched());
}

TEST(Dispatch, ARefusedPostIsAnsweredOnce) {
  Harness h;
  ManualExecutor executor;
  // post() now throws before it stores the job, and the exception's text becomes the page's error.
  // The refused job is destroyed too, and that must not add the "shutting down" answer that a
  // dropped job gets.
  executor.fail_posts = true;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies replies;
  dispatcher.dispatch("recording_status", json::object(), h.main, replies.fn());
  auto all = replies.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].error, "command recording_status failed: executor refused the job");
}

TEST(Dispatch, HostileValuesNeverCrashOrAnswerTwice) {
  // The root plus 2000 nested arrays make 2001 levels, well past the 512 that an argument of any
  // type may have. The loop builds them without recursion.
  json deep = json::array();
  json* cursor = &deep;
  for (int i = 0; i < 2000; ++i) {
    cursor->push_back(json::array());
    cursor = &(*cursor)[0];
  }
  // Holds limits of number types, a string of 1 MiB and characters that could break out of a
  // script. The lowest 64-bit integer is written as a subtraction because its digits without the
  // sign do not fit a long long.
  const json values[] = {nullptr,
                         true,
                         -0.0,
                         1e308,
                         -1e308,
                         18446744073709551615u,
                         -9223372036854775807LL - 1,
                         std::string(1 << 20, 'x'),
                         "\xE2\x80\xA8</script>\"'\\\n",
                         json::object(),
                         deep};
  for (const Command& command : command_table()) {
    for (const json& value : values) {
      json args = json::object();
      for (const Param& param : command.params) {
        // Every page argument of the command gets the same value, so each value meets each
        // argument type that the table uses. Other params have no key to fill and are skipped.
        if (const auto* page = std::get_if<PageParam>(&param)) args[std::string(page->key)] = value;
      }
      Harness h;
      Outcome out = call(h, command.name, args);
      // Whether the call succeeds is left open, since that depends on the value and the type; only
      // the single answer is required.
      ASSERT_EQ(out.replies.size(), 1u) << command.name << " " << value.dump().substr(0, 40);
      // Every script handed to a window makes one call.
      for (const auto& entry : h.app.journal()) {
        if (entry.find(": eval ") == std::string::npos) continue;
        // A raw line break could end a string literal early and break the script. U+2028, checked
        // next, also ends a line in older JavaScript, so both must arrive escaped.
        EXPECT_EQ(entry.find('\n'), std::string::npos) << entry.substr(0, 80);
        EXPECT_EQ(entry.find("\xE2\x80\xA8"), std::string::npos) << entry.substr(0, 80);
      }
    }
  }
}

TEST(Dispatch, BodiesThatNeverWaitRunAtOnceOnlyWhileTheirLaneIsIdle) {
  struct Case {
    std::string name;
    json args;
    Lane lane;
    // False for bodies that may wait or take long, such as set_window_size with its pause: those
    // are posted even when their lane is idle, so that they do not hold up the calling thread.
    bool at_once_when_idle;
  } cases[] = {
      {"get_window_state", json::object(), Lane::kWindow, true},
      {"set_fullscreen", {{"enabled", true}}, Lane::kWindow, true},
      {"recording_status", json::object(), Lane::kRecording, true},
      {"set_window_size", {{"width", 800}, {"height", 600}}, Lane::kWindow, false},
      {"recording_stop", json::object(), Lane::kRecording, false},
      {"discord_update", {{"data", json::object()}}, Lane::kPresence, false},
  };
  for (const Case& c : cases) {
    for (bool idle : {false, true}) {
      SCOPED_TRACE(c.name + (idle ? " (lane idle)" : " (lane busy)"));
      Harness h;
      ManualExecutor executor;
      if (idle) executor.idle_lanes = {Lane::kWindow, Lane::kRecording, Lane::kPresence};
      Dispatcher dispatcher(h.services(), executor, h.hooks());
      Replies replies;
      dispatcher.dispatch(c.name, c.args, h.main, replies.fn());
      // Both conditions are needed. On a busy lane even a quick read is queued, since running it
      // at once would let it overtake calls sent earlier.
      const bool at_once = idle && c.at_once_when_idle;
      EXPECT_EQ(replies.count(), at_once ? 1u : 0u);
      EXPECT_EQ(executor.lanes(), at_once ? std::vector<Lane>{} : std::vector<Lane>{c.lane});
      executor.run_all();
      // Still one answer after the queue has run, so a body that ran at once was not posted as
      // well.
      ASSERT_EQ(replies.count(), 1u);
      EXPECT_TRUE(replies.all()[0].ok);
    }
  }
}

TEST(LaneDispatch, ImmediateCallsAnswerAtOnceInArrivalOrder) {
  Harness h;
  LaneExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies replies;
  for (int i = 0; i < 5; ++i) {
    dispatcher.dispatch("debug_log", {{"msg", "line " + std::to_string(i)}}, h.main, replies.fn());
    // Checked without waiting: debug_log is answered before dispatch returns, even with an
    // executor that has lanes of its own. After the pass with i = 2 there must be 3 answers.
    EXPECT_EQ(replies.count(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(h.logs.entries(), (Strings{"line 0", "line 1", "line 2", "line 3", "line 4"}));
}

// Sends the three calls without waiting in between. The first five actions belong to the resize
// and the last three to set_fullscreen, and no step of one may fall among the steps of the other.
TEST(LaneDispatch, WindowCommandsKeepTheirOrderOnTheWindowLane) {
  Harness h;
  LaneExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies replies;
  dispatcher.dispatch("set_window_size", {{"width", 1280}, {"height", 720}}, h.main, replies.fn());
  dispatcher.dispatch("set_fullscreen", {{"enabled", true}}, h.main, replies.fn());
  dispatcher.dispatch("get_window_state", json::object(), h.main, replies.fn());
  ASSERT_TRUE(replies.wait_for(3));
  EXPECT_EQ(h.main.actions(),
            (Strings{"set_fullscreen false", "set_decorations true", "unmaximize", "set_inner_size 1280x720",
                     "center", "set_decorations false", "unmaximize", "set_fullscreen true"}));
  auto all = replies.all();
  ASSERT_EQ(all.size(), 3u);
  // Answers also come in the order sent, so the third is the window state, the only one of the
  // three that returns an object.
  EXPECT_TRUE(all[2].value.is_object());
}

TEST(LaneDispatch, AStateReadOnAnIdleLaneIsAnsweredOnTheCallingThread) {
  Harness h;
  h.main.fullscreen = true;
  LaneExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies replies;
  dispatcher.dispatch("get_window_state", json::object(), h.main, replies.fn());
  // No wait is needed: on an idle lane the read runs inside dispatch, so its answer is already
  // there.
  ASSERT_EQ(replies.count(), 1u);
  EXPECT_EQ(replies.all()[0].value["fullscreen"], true);
  // Behind a resize it waits for the resize, in the order sent.
  dispatcher.dispatch("set_window_size", {{"width", 800}, {"height", 600}}, h.main, replies.fn());
  dispatcher.dispatch("get_window_state", json::object(), h.main, replies.fn());
  ASSERT_TRUE(replies.wait_for(3));
  // The last call is a read while the last action is the resize's centring, so the state was read
  // after the resize had finished.
  EXPECT_EQ(h.main.calls().back(), "monitor_size");
  EXPECT_EQ(h.main.actions().back(), "center");
}

TEST(LaneDispatch, AWaitingLaneHoldsUpNeitherOtherLanesNorImmediateCalls) {
  Harness h;
  Gate gate;
  // Runs as part of the recorder call, so it keeps the recording lane busy until the gate opens.
  // Only "stop" waits; the later status call passes straight through.
  h.recorder.on_call = [&](std::string_view op) {
    if (op == "stop") {
      gate.arrive();
      gate.wait();
    }
  };
  LaneExecutor executor;
  Dispatcher dispatcher(h.services(), executor, h.hooks());
  Replies stop, status, resize, log;
  dispatcher.dispatch("recording_stop", json::object(), h.main, stop.fn());
  // Makes sure that the stop is really running before more calls are sent; otherwise the recording
  // lane might still look idle and the status call could be answered at once.
  ASSERT_TRUE(gate.wait_arrived(1));
  dispatcher.dispatch("recording_status", json::object(), h.main, status.fn());
  dispatcher.dispatch("set_window_size", {{"width", 800}, {"height", 600}}, h.main, resize.fn());
  dispatcher.dispatch("debug_log", {{"msg", "still here"}}, h.main, log.fn());
  EXPECT_EQ(log.count(), 1u);
  // EXPECT and not ASSERT, so that a failure here still goes on to open the gate and does not
  // leave the stop waiting for its time limit.
  EXPECT_TRUE(resize.wait_for(1));
  // The status call waits behind the stop on the recording lane.
  EXPECT_EQ(status.count(), 0u);
  // Read after the resize and the log call were answered, so both finished while the stop was
  // still held.
  EXPECT_EQ(stop.count(), 0u);
  gate.open();
  ASSERT_TRUE(status.wait_for(1));
  ASSERT_TRUE(stop.wait_for(1));
  EXPECT_EQ(h.recorder.calls(), (Strings{"stop", "status"}));
}

TEST(LaneDispatch, ShutdownAnswersQueuedCallsAndLetsTheRunningOneFinish) {
  Harness h;
  Gate gate;
  h.recorder.on_call = [&](std::string_view op) {
    if (op == "stop") {
      gate.arrive();
      gate.wait();
    }
  };
  // These live outside the block so that they can still be read, and written to, after the
  // executor and the dispatcher are gone.
  Replies stop, status;
  {
    LaneExecutor executor;
    Dispatcher dispatcher(h.services(), executor, h.hooks());
    dispatcher.dispatch("recording_stop", json::object(), h.main, stop.fn());
    ASSERT_TRUE(gate.wait_arrived(1));
    dispatcher.dispatch("recording_status", json::object(), h.main, status.fn());
    // Shutdown gets its own thread so that this one stays free to open the gate, which the running
    // stop needs in order to finish.
    std::thread closer([&] { executor.shutdown(); });
    // The gate is still closed, so the queued status call is answered without waiting for the
    // running stop.
    ASSERT_TRUE(status.wait_for(1));
    EXPECT_EQ(status.all()[0].error, "command recording_status failed: the application is shutting down");
    gate.open();
    // The gate must be opened before this join, or the running stop could not finish. After the
    // join, shutdown is complete, which the late call below depends on.
    closer.join();
    // After shutdown new calls are answered at once.
    Replies late;
    dispatcher.dispatch("set_window_size", {{"width", 1}, {"height", 1}}, h.main, late.fn());
    ASSERT_EQ(late.count(), 1u);
    EXPECT_FALSE(late.all()[0].ok);
  }
  ASSERT_EQ(stop.count(), 1u);
  // The call that was already running keeps its real result and does not get the shutdown error.
  EXPECT_TRUE(stop.all()[0].ok);
  // Counted again after the executor and the dispatcher are destroyed, when a second answer for
  // the dropped call would have shown up.
  EXPECT_EQ(status.count(), 1u);
  // The status call was answered with an error and never reached the recorder.
  EXPECT_EQ(h.recorder.calls(), Strings{"stop"});
}

}  // namespace
}  // namespace morvane::bridge
