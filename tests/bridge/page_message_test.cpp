/*
 * Checks how the text of a page's message is turned into a PageMessage or a MessageError, and how
 * refusals are worded and logged. read_page_message returns a variant, so the tests assert which
 * of the two it holds before reading its fields. Most cases are rows of a table, and a failing row
 * prints its text.
 */
#include "bridge/page_message.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/refusal_log.h"

namespace morvane::bridge {
namespace {

using nlohmann::json;

TEST(LoneSurrogates, OnlyUnpairedSurrogateEscapesBecomeReplacementCharacters) {
  struct Row {
    std::string text;
    std::string repaired;
  } rows[] = {
      {R"("a\udc00b")", R"("a\ufffdb")"},
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\uD83C\uDFAE")", R"("\uD83C\uDFAE")"},              // a pair stays
      {R"("\ud83c\ud83c\udfae")", R"("\ufffd\ud83c\udfae")"},  // a high one before a pair
      {R"("\udfae\ud83c")", R"("\ufffd\ufffd")"},              // the wrong order
      {R"("\\udc00")", R"("\\udc00")"},                        // an escaped backslash, then text
      {R"("\\\udc00")", R"("\\\ufffd")"},
      {R"({"\udc00":"\n\u00e9\"\u0000"})", R"({"\ufffd":"\n\u00e9\"\u0000"})"},
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\ud800\")", R"("\ufffd\")"},  // cut short: left to the parser to refuse
      {"\\", "\\"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(replace_lone_surrogates(row.text), row.repaired) << row.text;
  }
}

TEST(PageMessage, OnlyAnObjectWithAStringCommandIsRead) {
  // Broken JSON, a value that is not an object and a command that is not a string all give the
  // same error text. The last row holds a raw byte that is not valid UTF-8.
  const char* invalid[] = {"",
                           "null",
                           "[]",
                           "\"debug_log\"",
                           "{}",
                           R"({"command":null})",
                           R"({"command":5,"args":{}})",
                           R"({"command":["debug_log"]})",
                           R"({"command":"debug_log")",
                           "{\"command\":\"\xFF\"}"};
  for (const char* text : invalid) {
    auto read = read_page_message(text);
    ASSERT_TRUE(std::holds_alternative<MessageError>(read)) << text;
    EXPECT_EQ(std::get<MessageError>(read).text, "invalid bridge message");
  }
}

TEST(PageMessage, ValuesThatAreNotValidUtf16AndProtoKeysAreReadAsPlainValues) {
  auto read = read_page_message(
      R"({"token":"t","command":"debug_log\u0000","args":{"msg":"a\udc00","__proto__":{"\ud800":1},"url":"\udfff/x"}})");
  ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
  const auto& message = std::get<PageMessage>(read);
  // The length is given because the text holds a NUL: nine characters of debug_log and the NUL
  // make 10.
  EXPECT_EQ(message.command, std::string("debug_log\0", 10));
  EXPECT_EQ(message.token, "t");
  // The bytes EF BF BD are U+FFFD in UTF-8. Keys are repaired like values, also inside __proto__,
  // which is an ordinary key here.
  EXPECT_EQ(
      message.args,
      json({{"msg", "a\xEF\xBF\xBD"}, {"__proto__", {{"\xEF\xBF\xBD", 1}}}, {"url", "\xEF\xBF\xBD/x"}}));
}

TEST(PageMessage, MissingNullAndNonStringPartsHaveTheirDefaults) {
  // Missing or null args become an empty object, while an array or a string is kept as it is. A
  // token that is not a string counts as none, but an empty one stays an empty string.
  struct Row {
    std::string text;
    std::optional<std::string> token;
    json args;
  } rows[] = {
      {R"({"command":"c"})", std::nullopt, json::object()},
      {R"({"command":"c","args":null,"token":5})", std::nullopt, json::object()},
      {R"({"command":"c","args":[1],"token":""})", "", json::array({1})},
      {R"({"command":"c","args":"x"})", std::nullopt, "x"},
  };
  for (const auto& row : rows) {
    auto read = read_page_message(row.text);
    ASSERT_TRUE(std::holds_alternative<PageMessage>(read)) << row.text;
    EXPECT_EQ(std::get<PageMessage>(read).token, row.token) << row.text;
    EXPECT_EQ(std::get<PageMessage>(read).args, row.args) << row.text;
  }
}

// A transport that numbers its calls finds the number also when the rest is invalid, to answer it.
TEST(PageMessage, TheCallNumberIsReadWhereverTheMessageHasOne) {
  // The number may be fractional, the string "7" is not converted, and an id inside an array is
  // not looked for.
  struct Row {
    std::string text;
    std::optional<double> id;
  } rows[] = {
      {R"({"command":"c","id":7})", 7},
      {R"({"command":"c","id":"7"})", std::nullopt},
      {R"({"command":"c"})", std::nullopt},
      {R"({"command":5,"id":3})", 3},
      {R"({"id":2.5})", 2.5},
      {R"([{"id":1}])", std::nullopt},
  };
  for (const auto& row : rows) {
    auto read = read_page_message(row.text);
    // Both outcomes carry an id, so it is taken from whichever one was returned.
    const std::optional<double> id = std::holds_alternative<PageMessage>(read)
                                         ? std::get<PageMessage>(read).id
                                         : std::get<MessageError>(read).id;
    EXPECT_EQ(id, row.id) << row.text;
  }
}

TEST(PageMessage, AnyNestingIsReadAndFreedWithoutRecursionAndHugeMessagesAreRefusedUnread) {
  // At this depth, code that used a stack frame per level could overflow the stack, both when
  // parsing and when the value is destroyed at the end of the test.
  const std::size_t levels = 200000;
  std::string text = R"({"command":"debug_log","args":{"msg":"x","other":)";
  text += std::string(levels, '[') + std::string(levels, ']') + "}}";
  auto read = read_page_message(text);
  ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
  EXPECT_EQ(std::get<PageMessage>(read).args["msg"], "x");

  // The msg value alone fills the limit of 32 MiB (33554432 bytes), so the JSON around it takes
  // the text over. The error gives the size of the whole text.
  std::string huge =
      R"({"command":"debug_log","args":{"msg":")" + std::string(kMaxMessageBytes, 'x') + "\"}}";
  auto refused = read_page_message(huge);
  ASSERT_TRUE(std::holds_alternative<MessageError>(refused));
  EXPECT_EQ(std::get<MessageError>(refused).text, "bridge message refused: " + std::to_string(huge.size()) +
                                                      " bytes of JSON text, more than the limit of 33554432");
}

TEST(Refusals, NameThePageTextsBoundedAndEscaped) {
  EXPECT_EQ(origin_refusal("get_window_state", "http://127.0.0.1:47832"),
            "Command get_window_state refused: origin http://127.0.0.1:47832 is not allowed");
  // The newline comes out as a backslash and an n, so a command cannot begin a log line of its
  // own. An empty origin is shown as (none).
  EXPECT_EQ(origin_refusal("x\nSTARTUP: forged", ""),
            "Command x\\nSTARTUP: forged refused: origin (none) is not allowed");
  // Only the first 64 bytes are quoted, followed by the full size.
  EXPECT_EQ(token_refusal(std::string(100000, 'a')),
            "Command " + std::string(64, 'a') +
                "... (100000 bytes) refused: the call did not come from the top frame of an allowed page");
}

TEST(Refusals, TheLogTakesTheFirstTwentyThenOneClosingLine) {
  std::vector<std::string> lines;
  RefusalLog log([&lines](std::string_view line) { lines.emplace_back(line); });
  // Refusals 0 to 19 are written, number 20 brings the closing line, and 21 to 49 add nothing.
  for (int i = 0; i < 50; ++i) log.add("refusal " + std::to_string(i));
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(lines.size(), RefusalLog::kMaxLines + 1);
  EXPECT_EQ(lines.front(), "bridge: refusal 0");
  EXPECT_EQ(lines[19], "bridge: refusal 19");
  EXPECT_EQ(lines.back(), "bridge: further refusals not logged");
}

}  // namespace
}  // namespace morvane::bridge
