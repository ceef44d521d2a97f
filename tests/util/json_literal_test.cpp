/*
 * Checks the literal as exact text and then by parsing it back, so both the chosen escapes and the
 * unchanged meaning are held.
 */
#include "util/json_literal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvane {
namespace {

TEST(JsonStringLiteral, EscapesEverythingThatCouldEndTheLiteral) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case gives its length, 8, because a plain C string would stop after "nul".
  // Apostrophes, slashes and accented letters stay as they are; U+2028 and U+2029 become escapes,
  // and a stray byte becomes U+FFFD.
  const Case cases[] = {
      {"music/track.mp3", R"("music/track.mp3")"},
      {"it's", R"("it's")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
      {"\xE2\x80\xA8sep\xE2\x80\xA9", R"("\u2028sep\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string_literal(c.in), c.out);
  }
}

TEST(JsonStringLiteral, ReadsBackAsTheSameText) {
  for (std::string text : {"a\"b\\c\nd", "\xE2\x80\xA8", "x\x01y", "plain"}) {
    EXPECT_EQ(nlohmann::json::parse(json_string_literal(text)).get<std::string>(), text);
  }
}

}  // namespace
}  // namespace morvane
