#include "base/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(LogText, OutsideTextStaysOnOneLine) {
  struct Row {
    std::string text;
    std::string shown;
  } rows[] = {
      {"get_window_state", "get_window_state"},
      {"", ""},
      {"x\nSTARTUP: forged", "x\\nSTARTUP: forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"C:\\Users\\n", "C:\\Users\\n"},  // backslashes stay, so paths read as they are
      {std::string("debug_log\0", 10), "debug_log\\u0000"},
      {"\x1b[31m\x7f", "\\u001b[31m\\u007f"},
      {"\xC2\x85 \xE2\x80\xA8 \xE2\x80\xA9",
       "\\u0085 \\u2028 \\u2029"},                                       // NEL, line and paragraph separators
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},  // other characters stay as they are
      {"\xFF\xC3", "\\xff\\xc3"},                                        // not UTF-8, and a cut sequence
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                               // an encoded surrogate
      {"\xC0\xAF", "\\xc0\\xaf"},                                        // an overlong form
  };
  for (const auto& row : rows) {
    EXPECT_EQ(log_text(row.text), row.shown) << row.text;
  }
}

TEST(LogText, LongTextIsCutAfterItsFirstCharactersWithItsSize) {
  EXPECT_EQ(log_text(std::string(64, 'a'), 64), std::string(64, 'a'));
  EXPECT_EQ(log_text(std::string(100000, 'a'), 64), std::string(64, 'a') + "... (100000 bytes)");
  // Characters, not bytes, are counted, and escapes count as the one character they show.
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(log_text(accents, 3), "\xC3\xA9\xC3\xA9\xC3\xA9... (20 bytes)");
  EXPECT_EQ(log_text("\n\n\n\n", 2), "\\n\\n... (4 bytes)");
}

}  // namespace
}  // namespace morvane
