/*
 * Checks how arguments turn into an action plus a list of unknown ones, and the exact texts
 * printed for them. The first test runs a table through read_command_line; the second pins the
 * version, usage and unknown-argument texts.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(CommandLine, OptionsAndUnknownArguments) {
  using Action = CommandLine::Action;
  // Help wins over version when both are given. The unknown list is expected only for a plain run:
  // "--bogus --version" yields kVersion with an empty list. Matching is exact, so "--VERSION" and
  // "--help=1" are unknown.
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    std::vector<std::string> unknown;
  } cases[] = {
      {{}, Action::kRun, {}},
      {{"--version"}, Action::kVersion, {}},
      {{"--help"}, Action::kHelp, {}},
      {{"-h"}, Action::kHelp, {}},
      {{"--version", "--help"}, Action::kHelp, {}},
      {{"--bogus", "--version"}, Action::kVersion, {}},
      {{"--bogus", "game.exe", ""}, Action::kRun, {"--bogus", "game.exe", ""}},
      {{"--VERSION", "-version", "--help=1"}, Action::kRun, {"--VERSION", "-version", "--help=1"}},
  };
  for (const auto& c : cases) {
    const CommandLine read = read_command_line(c.args);
    EXPECT_EQ(read.action, c.action) << c.args.size();
    EXPECT_EQ(read.unknown, c.unknown);
  }
}

TEST(CommandLine, TextsNameTheProgramAndKeepOutsideTextOnOneLine) {
  EXPECT_EQ(version_text(), "Morvane 1.0.0");
  EXPECT_TRUE(usage_text().starts_with("Morvane 1.0.0: the desktop edition of the game Morvane.\n"));
  // The newline must come out as a backslash and an "n", keeping the message on one line.
  EXPECT_EQ(unknown_argument_line("a\nb"),
            "morvane: ignoring the unknown argument a\\nb (morvane --help lists the options)");
}

}  // namespace
}  // namespace morvane
