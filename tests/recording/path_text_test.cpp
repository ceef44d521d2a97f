#include "recording/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace morvane::recording {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(PathText, ValidUtf8IsKept) {
  for (std::string s : {"", "/opt/morvane/recordings", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE",
                        "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_EQ(lossy_utf8(s), s);
  }
}

TEST(PathText, InvalidSequencesBecomeOneReplacementEach) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xFF", R},
      {"\x80", R},
      {"a\xC3", "a" + R},      // cut short at the end
      {"\xE2\x82x", R + "x"},  // a cut-short sequence is one error
      {"\xF0\x9F\x8E"
       "A",
       R + "A"},
      {"\xC0\xAF", R + R},  // overlong forms
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
  }
}

TEST(PathText, Utf16PairsDecodeAndLoneSurrogatesAreReplaced) {
  EXPECT_EQ(lossy_utf16(u"C:\\Games\\caf\u00E9"), "C:\\Games\\caf\xC3\xA9");
  EXPECT_EQ(lossy_utf16(std::u16string{0xD83C, 0xDFAE}), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(lossy_utf16(std::u16string{0xD800}), R);
  EXPECT_EQ(lossy_utf16(std::u16string{0xDC00, u'a'}), R + "a");
  EXPECT_EQ(lossy_utf16(std::u16string{0xD800, 0xD800, 0xDC00}), R + "\xF0\x90\x80\x80");
  EXPECT_EQ(lossy_utf16(std::u16string{0x20AC, 0x7FF, 0x80, 0x7F}), "\xE2\x82\xAC\xDF\xBF\xC2\x80\x7F");
}

TEST(PathText, PathsBecomeText) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  // Native paths are UTF-16: a lone surrogate is the one thing that is not text.
  EXPECT_EQ(path_text(fs::path(L"C:\\m\xD800g\\caf\u00E9\\Morvane_1.mp4")),
            "C:\\m" + R + "g\\caf\xC3\xA9\\Morvane_1.mp4");
#else
  // Native paths are bytes.
  EXPECT_EQ(path_text(fs::path("/opt/m\xFFg/recordings/Morvane_1.mp4")),
            "/opt/m" + R + "g/recordings/Morvane_1.mp4");
#endif
  EXPECT_EQ(path_text(fs::path(u8"./recordings/caf\u00E9")), "./recordings/caf\xC3\xA9");
}

}  // namespace
}  // namespace morvane::recording
