#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::bridge {
namespace {

std::string type_name(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "string";
    case ArgType::kNumber:
      return "number";
    case ArgType::kOptionalNumber:
      return "optional number";
    case ArgType::kBoolean:
      return "boolean";
    case ArgType::kWholeNumber:
      return "whole number";
    case ArgType::kAny:
      return "any";
  }
  return "?";
}

std::string injected_name(Injected injected) {
  switch (injected) {
    case Injected::kApp:
      return "app";
    case Injected::kWindow:
      return "window";
    case Injected::kRecording:
      return "recording";
    case Injected::kDiscord:
      return "discord";
  }
  return "?";
}

std::string lane_name(Lane lane) {
  switch (lane) {
    case Lane::kImmediate:
      return "immediate";
    case Lane::kWindow:
      return "window lane";
    case Lane::kRecording:
      return "recording lane";
    case Lane::kPresence:
      return "presence lane";
  }
  return "?";
}

// "name(param, param) on lane"
std::string describe(const Command& command) {
  std::string out = std::string(command.name) + "(";
  bool first = true;
  for (const Param& param : command.params) {
    if (!first) out += ", ";
    first = false;
    if (const auto* page = std::get_if<PageParam>(&param)) {
      out += std::string(page->key) + ": " + type_name(page->type);
    } else {
      out += injected_name(std::get<Injected>(param));
    }
  }
  return out + ") on " + lane_name(command.lane);
}

TEST(CommandTable, HoldsTheSeventeenCommandsWithTheirParametersInReadingOrder) {
  const std::vector<std::string> expected = {
      "exit_app(app) on immediate",
      "set_fullscreen(window, enabled: boolean) on window lane",
      "set_window_size(window, width: whole number, height: whole number) on window lane",
      "get_window_state(window) on window lane",
      "save_display_config(mode: string, resolution: string) on immediate",
      "debug_log(msg: string) on immediate",
      "discord_update(discord, data: any) on presence lane",
      "recording_start(window, recording) on recording lane",
      "recording_stop(recording) on recording lane",
      "recording_status(recording) on recording lane",
      "audio_play(app, url: string, startTime: number) on immediate",
      "audio_pause(app) on immediate",
      "audio_resume(app) on immediate",
      "audio_stop(app) on immediate",
      "audio_set_volume(app, volume: number) on immediate",
      "audio_skip(app) on immediate",
      "audio_event(app, event: string, time: optional number, duration: optional number) on immediate",
  };
  std::vector<std::string> actual;
  for (const Command& command : command_table()) {
    actual.push_back(describe(command));
    EXPECT_NE(command.body, nullptr) << command.name;
  }
  EXPECT_EQ(actual, expected);
}

TEST(CommandTable, NamesMatchExactly) {
  for (const Command& command : command_table()) EXPECT_EQ(find_command(command.name), &command);
  for (std::string_view name : {"Exit_App", "exit_app ", "exitapp", " exit_app", "EXIT_APP", "", "exit",
                                "exit_app\n", "audio_event2", "recording_stop\t"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(find_command(std::string_view("exit_app\0", 9)), nullptr);
}

TEST(CommandTable, FirstFailingPageArgumentInReadingOrderDecides) {
  const Command& resize = *find_command("set_window_size");
  struct Case {
    nlohmann::json args;
    std::string failing_key;  // empty: accepted
  } cases[] = {
      {nlohmann::json::object(), "width"},
      {{{"width", 1280}}, "height"},
      {{{"height", 720}}, "width"},
      {{{"width", "a"}, {"height", "b"}}, "width"},
      {{{"width", 1280}, {"height", -1}}, "height"},
      {{{"width", 1280}, {"height", 720}, {"window", "x"}, {"app", 1}}, ""},
  };
  for (const auto& c : cases) {
    auto result = read_arguments(resize, c.args);
    if (c.failing_key.empty()) {
      ASSERT_TRUE(std::holds_alternative<Arguments>(result)) << c.args.dump();
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgumentError>(result)) << c.args.dump();
      EXPECT_TRUE(std::get<ArgumentError>(result).text.starts_with("invalid args `" + c.failing_key +
                                                                   "` for command `set_window_size`: "))
          << std::get<ArgumentError>(result).text;
    }
  }
}

}  // namespace
}  // namespace morvane::bridge
