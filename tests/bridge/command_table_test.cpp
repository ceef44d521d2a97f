/*
 * Pins the command table to the list of commands a page may call, then checks the lookup by name
 * and the order in which arguments are read. Each table entry is turned into one line of text and
 * compared with a literal list, so a new, renamed or reordered command or page argument must be
 * entered here too. The later tests go through find_command and read_arguments.
 */
#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::bridge {
namespace {

// There is no default case, so compilers can warn when a new ArgType is left out. A value outside
// the enumeration gives "?", which matches none of the expected lines.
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

// "name(key: type, ...)": what a page sends, in the order the arguments are read (the first failing one
// is the one a page is told about).
std::string describe(const Command& command) {
  // Params that hold something other than a PageParam are skipped, because a page does not send
  // them. The `first` flag changes only on a printed one, so a skipped leading param leaves no
  // stray comma.
  std::string out = std::string(command.name) + "(";
  bool first = true;
  for (const Param& param : command.params) {
    const auto* page = std::get_if<PageParam>(&param);
    if (!page) continue;
    if (!first) out += ", ";
    first = false;
    out += std::string(page->key) + ": " + type_name(page->type);
  }
  return out + ")";
}

TEST(CommandTable, HoldsTheSeventeenCommandsWithTheirPageArgumentsInReadingOrder) {
  const std::vector<std::string> expected = {
      "exit_app()",
      "set_fullscreen(enabled: boolean)",
      "set_window_size(width: whole number, height: whole number)",
      "get_window_state()",
      "save_display_config(mode: string, resolution: string)",
      "debug_log(msg: string)",
      "discord_update(data: any)",
      "recording_start()",
      "recording_stop()",
      "recording_status()",
      "audio_play(url: string, startTime: number)",
      "audio_pause()",
      "audio_resume()",
      "audio_stop()",
      "audio_set_volume(volume: number)",
      "audio_skip()",
      "audio_event(event: string, time: optional number, duration: optional number)",
  };
  std::vector<std::string> actual;
  for (const Command& command : command_table()) {
    actual.push_back(describe(command));
    EXPECT_NE(command.body, nullptr) << command.name;
  }
  EXPECT_EQ(actual, expected);
}

TEST(CommandTable, NamesMatchExactly) {
  // Comparing addresses shows that the lookup returns the table's own entry and not a copy.
  for (const Command& command : command_table()) EXPECT_EQ(find_command(command.name), &command);
  for (std::string_view name : {"Exit_App", "exit_app ", "exitapp", " exit_app", "EXIT_APP", "", "exit",
                                "exit_app\n", "audio_event2", "recording_stop\t"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // The length of 9 takes in the zero byte after the eight letters. A comparison that stopped at
  // the zero would wrongly find exit_app.
  EXPECT_EQ(find_command(std::string_view("exit_app\0", 9)), nullptr);
}

// When both arguments are bad, the error names "width", which is read first. Extra keys such as
// "window" and "app" do not cause a refusal.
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
