/*
 * Ties each command name to its parameters, its lane and a small body that passes the call on to
 * the window, recording, presence or audio code. The dispatcher finds the row by name, reads the
 * page arguments the row lists, and then runs the body with the call's context and those values. A
 * body fetches its arguments by key and type, so the row and the body must agree on both; a
 * disagreement throws when the body runs, and the dispatcher answers the call with a failure.
 */
#include "bridge/command_table.h"

#include "audio/audio_relay.h"
#include "windows/window_commands.h"

namespace morvane::bridge {
namespace {

// For bodies with nothing to hand back: the call succeeds with a JSON null.
Reply null_reply() {
  return Reply{true, nullptr, {}};
}

// The outcome has one text for both cases: on success it becomes the result, on failure the error.
Reply outcome_reply(const recording::Outcome& outcome) {
  if (outcome.ok) return Reply{true, outcome.text, {}};
  return Reply{false, nullptr, outcome.text};
}

Reply exit_app(const CallContext& c, const Arguments&) {
  windows::exit_app(c.services.app);
  return null_reply();
}

Reply set_fullscreen(const CallContext& c, const Arguments& a) {
  windows::set_fullscreen(c.window, a.boolean("enabled"));
  return null_reply();
}

Reply set_window_size(const CallContext& c, const Arguments& a) {
  // The sleep hook is called on whichever thread runs this body. Its row leaves
  // `at_once_when_idle` false, so the dispatcher posts it to the window lane even when that lane
  // is idle, and the pause stays off the calling thread.
  windows::set_window_size(c.window, {a.whole_number("width"), a.whole_number("height")}, c.hooks.log,
                           c.hooks.sleep);
  return null_reply();
}

Reply get_window_state(const CallContext& c, const Arguments&) {
  return Reply{true, windows::get_window_state(c.window), {}};
}

Reply save_display_config(const CallContext& c, const Arguments& a) {
  // The hooks are called without a test for empty, because the dispatcher fills in the missing
  // ones when it is constructed.
  c.hooks.save_display(a.string("mode"), a.string("resolution"));
  return null_reply();
}

Reply debug_log(const CallContext& c, const Arguments& a) {
  c.hooks.log(a.string("msg"));
  return null_reply();
}

Reply discord_update(const CallContext& c, const Arguments& a) {
  // The value is passed on as the page sent it. Its type is kAny, so it may be null or a scalar as
  // well as an object; only the nesting depth has been checked.
  c.services.presence.update(a.any("data"));
  return null_reply();
}

Reply recording_start(const CallContext& c, const Arguments&) {
  return outcome_reply(c.services.recorder.start(c.window));
}

Reply recording_stop(const CallContext& c, const Arguments&) {
  return outcome_reply(c.services.recorder.stop());
}

Reply recording_status(const CallContext& c, const Arguments&) {
  return Reply{true, c.services.recorder.status(), {}};
}

Reply audio_play(const CallContext& c, const Arguments& a) {
  // Play and volume build their script from the page's values, while pause, resume, stop and skip
  // relay a fixed one and so declare no page argument.
  audio::relay(c.services.app, audio::play_script(a.string("url"), a.number("startTime")));
  return null_reply();
}

Reply audio_pause(const CallContext& c, const Arguments&) {
  audio::relay(c.services.app, std::string(audio::kPauseScript));
  return null_reply();
}

Reply audio_resume(const CallContext& c, const Arguments&) {
  audio::relay(c.services.app, std::string(audio::kResumeScript));
  return null_reply();
}

Reply audio_stop(const CallContext& c, const Arguments&) {
  audio::relay(c.services.app, std::string(audio::kStopScript));
  return null_reply();
}

Reply audio_set_volume(const CallContext& c, const Arguments& a) {
  audio::relay(c.services.app, audio::set_volume_script(a.number("volume")));
  return null_reply();
}

Reply audio_skip(const CallContext& c, const Arguments&) {
  audio::relay(c.services.app, std::string(audio::kSkipScript));
  return null_reply();
}

Reply audio_event(const CallContext& c, const Arguments& a) {
  // Only the event name is required. A time or duration that is null or missing arrives as an
  // empty optional, not as zero.
  audio::forward_event(c.services.app, a.string("event"), a.optional_number("time"),
                       a.optional_number("duration"));
  return null_reply();
}

using enum ArgType;
using enum Injected;

// Lanes: the window commands share one lane, so a resize (which pauses) and a later full-screen switch
// or state read keep the order the page sent them in; the recorder and presence bodies wait on their
// own lanes; everything else never waits and runs at once. The full-screen switch, the state read and
// the recording status never wait by themselves (the recorder's lock is held only by its lane's bodies),
// so they run at once whenever their lane is idle.
const std::vector<Command>& table() {
  // Built on the first call and not changed afterwards, so pointers to its rows stay valid while
  // posted jobs wait in their lanes. When adding a row, set the last flag only for a body that
  // never waits, as it lets the body run on the calling thread.
  static const std::vector<Command> commands = {
      {"exit_app", {kApp}, Lane::kImmediate, exit_app},
      {"set_fullscreen", {kWindow, PageParam{"enabled", kBoolean}}, Lane::kWindow, set_fullscreen, true},
      {"set_window_size",
       {kWindow, PageParam{"width", kWholeNumber}, PageParam{"height", kWholeNumber}},
       Lane::kWindow,
       set_window_size},
      {"get_window_state", {kWindow}, Lane::kWindow, get_window_state, true},
      {"save_display_config",
       {PageParam{"mode", kString}, PageParam{"resolution", kString}},
       Lane::kImmediate,
       save_display_config},
      {"debug_log", {PageParam{"msg", kString}}, Lane::kImmediate, debug_log},
      {"discord_update", {kDiscord, PageParam{"data", kAny}}, Lane::kPresence, discord_update},
      {"recording_start", {kWindow, kRecording}, Lane::kRecording, recording_start},
      {"recording_stop", {kRecording}, Lane::kRecording, recording_stop},
      {"recording_status", {kRecording}, Lane::kRecording, recording_status, true},
      {"audio_play",
       {kApp, PageParam{"url", kString}, PageParam{"startTime", kNumber}},
       Lane::kImmediate,
       audio_play},
      {"audio_pause", {kApp}, Lane::kImmediate, audio_pause},
      {"audio_resume", {kApp}, Lane::kImmediate, audio_resume},
      {"audio_stop", {kApp}, Lane::kImmediate, audio_stop},
      {"audio_set_volume", {kApp, PageParam{"volume", kNumber}}, Lane::kImmediate, audio_set_volume},
      {"audio_skip", {kApp}, Lane::kImmediate, audio_skip},
      {"audio_event",
       {kApp, PageParam{"event", kString}, PageParam{"time", kOptionalNumber},
        PageParam{"duration", kOptionalNumber}},
       Lane::kImmediate,
       audio_event},
  };
  return commands;
}

}  // namespace

std::span<const Command> command_table() {
  return table();
}

// The pointer leads into the static table, so the dispatcher can keep it in a queued job without
// copying the command.
const Command* find_command(std::string_view name) {
  for (const Command& command : table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::variant<Arguments, ArgumentError> read_arguments(const Command& command, const nlohmann::json& args) {
  Arguments values;
  // Parameters are read in row order and the first failure ends the loop: if both width and height
  // are wrong, the page hears only about width. The values read before it are dropped and the body
  // does not run.
  for (const Param& param : command.params) {
    const auto* page = std::get_if<PageParam>(&param);
    if (page == nullptr) continue;  // injected values come from the call
    auto read = read_argument(args, command.name, *page);
    if (auto* error = std::get_if<ArgumentError>(&read)) return std::move(*error);
    // Arguments keeps only a view of the key, which works here because the keys in the table are
    // string literals.
    values.add(page->key, std::move(std::get<ArgValue>(read)));
  }
  return values;
}

}  // namespace morvane::bridge
