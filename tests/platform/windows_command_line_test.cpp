#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::platform {
namespace {

// Splits a command line the way CommandLineToArgvW and the C runtime do (the documented rules): the
// first entry runs to the next double quote when it starts with one, else to the next blank or tab;
// then 2n backslashes before a double quote give n backslashes and the quote toggles quoting, 2n+1
// give n backslashes and a literal quote, backslashes elsewhere are literal, and "" inside quotes is
// a literal quote.
std::vector<std::string> split_like_windows(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  std::string program;
  if (n > 0 && line[0] == '"') {
    i = 1;
    while (i < n && line[i] != '"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') program.push_back(line[i++]);
  }
  out.push_back(program);
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t j = i;
        while (j < n && line[j] == '\\') ++j;
        std::size_t count = j - i;
        if (j < n && line[j] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg.push_back('"');
            i = j + 1;
          } else {
            i = j;
          }
        } else {
          arg.append(count, '\\');
          i = j;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"-framerate", "-framerate"},
      {"hwnd=-42", "hwnd=-42"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\"b", "\"a\\\"b\""},
      {"\"", "\"\\\"\""},
      {"a\\b", "a\\b"},  // backslashes without quotes or blanks stay bare
      {"\\\\server\\share", "\\\\server\\share"},
      {"a\\\\b c", "\"a\\\\b c\""},        // not before a quote: unchanged inside quotes
      {"a\\\"b", "\"a\\\\\\\"b\""},        // one backslash before a quote: 3, then the quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two: 5
      {"a b\\", "\"a b\\\\\""},            // before the closing quote: doubled
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\Games\\Morvane\\recordings\\Morvane_20231303_000000.mp4",
       "C:\\Games\\Morvane\\recordings\\Morvane_20231303_000000.mp4"},
      {"C:\\My Games\\recordings\\Morvane_1.mp4", "\"C:\\My Games\\recordings\\Morvane_1.mp4\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, WholeLineQuotesTheProgram) {
  EXPECT_EQ(windows_command_line("C:\\My Games\\ffmpeg.exe", {"-f", "gdigrab", "", "a b"}),
            "\"C:\\My Games\\ffmpeg.exe\" -f gdigrab \"\" \"a b\"");
  EXPECT_EQ(windows_command_line("C:\\ffmpeg.exe", {}), "\"C:\\ffmpeg.exe\"");
}

TEST(WindowsCommandLine, EveryArgumentReadsBackExactly) {
  // All strings up to length 6 over the characters that matter to the parser, each placed between
  // neighbours so that a quote or backslash leaking across a boundary would show.
  const std::string alphabet = "a \t\\\"";
  std::vector<std::string> strings = {""};
  std::size_t begin = 0;
  for (int length = 1; length <= 6; ++length) {
    std::size_t end = strings.size();
    for (std::size_t k = begin; k < end; ++k) {
      for (char c : alphabet) strings.push_back(strings[k] + c);
    }
    begin = end;
  }
  const std::string program = "C:\\Program Files\\Morvane\\ffmpeg.exe";
  for (const auto& s : strings) {
    const std::vector<std::string> args = {s, "x", s, "\\"};
    const auto back = split_like_windows(windows_command_line(program, args));
    ASSERT_EQ(back.size(), 5u) << "[" << s << "]";
    EXPECT_EQ(back[0], program);
    EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), args) << "[" << s << "]";
  }
}

}  // namespace
}  // namespace morvane::platform
