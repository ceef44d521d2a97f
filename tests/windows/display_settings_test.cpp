/*
 * Checks display settings on their way from JSON text to DisplaySettings and back, first in memory
 * and then through display.json on disk. The reader and writer tests are tables or direct
 * comparisons on strings and touch no folder. The file tests share a fixture that points the
 * roaming folder at a temporary directory, so that load and save work on a Morvane folder the test
 * can inspect. Bad input and failed saves never surface as errors here: the tests see defaults, or
 * the earlier file still in place.
 */
#include "windows/display_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/roaming_folder.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

// One input text and what it must parse to. The fullscreen flag has no field because the loop
// derives it from the mode.
struct ReadCase {
  std::string text;
  std::string mode;
  std::uint32_t width;
  std::uint32_t height;
};

// The resolution is pasted in without JSON escaping, so a quote or backslash in it would change or
// break the document and test something else.
std::string with_resolution(const std::string& res) {
  return R"({"mode":"windowed","resolution":")" + res + "\"}";
}

TEST(DisplaySettingsReader, AppliesDefaultsPerKeyAndAsAWhole) {
  // A missing or wrongly typed key falls back alone: mode 5 gives "fullscreen" but keeps 1600x900.
  // Text that is not one whole valid JSON object loses both keys, as with a trailing comma, a byte
  // order mark or a byte that is not UTF-8. An empty mode is a string and stays empty, and the
  // last of two duplicate keys wins. One literal is split after \xFF because the following d is a
  // hex digit and would join the escape.
  const ReadCase cases[] = {
      {R"({"mode":"windowed","resolution":"1280x720"})", "windowed", 1280, 720},
      {R"({"mode":"Fullscreen","resolution":"1280x720"})", "Fullscreen", 1280, 720},
      {R"({"resolution":"1600x900"})", "fullscreen", 1600, 900},
      {R"({"mode":5,"resolution":"1600x900"})", "fullscreen", 1600, 900},
      {R"({"mode":"","resolution":null})", "", 1920, 1080},
      {R"({"mode":"windowed"})", "windowed", 1920, 1080},
      {R"({"mode":"windowed","resolution":["1280x720"]})", "windowed", 1920, 1080},
      {R"({"mode":"windowed","mode":"fullscreen","resolution":"1x2","resolution":"3x4"})", "fullscreen", 3,
       4},
      {R"({"other":1,"mode":"windowed","resolution":"800x600","nested":{"mode":"x"}})", "windowed", 800, 600},
      {" \n\t{\"mode\":\"windowed\",\"resolution\":\"1024x768\"}\r\n ", "windowed", 1024, 768},
      {R"(["windowed","1280x720"])", "fullscreen", 1920, 1080},
      {R"("windowed")", "fullscreen", 1920, 1080},
      {"", "fullscreen", 1920, 1080},
      {"   ", "fullscreen", 1920, 1080},
      {R"({"mode":"windowed","resolution":"1280x720"} trailing)", "fullscreen", 1920, 1080},
      {R"({"mode":"windowed","resolution":"1280x720"}{})", "fullscreen", 1920, 1080},
      {"\xEF\xBB\xBF{\"mode\":\"windowed\",\"resolution\":\"1280x720\"}", "fullscreen", 1920, 1080},
      {"{\"mode\":\"win\xFF"
       "dowed\",\"resolution\":\"1280x720\"}",
       "fullscreen", 1920, 1080},
      {"{\"mode\":\"windowed\",\"resolution\":\"1280x720\"}\xC3", "fullscreen", 1920, 1080},
      {"{\"mode\":\"caf\xC3\xA9\",\"resolution\":\"1280x720\"}", "caf\xC3\xA9", 1280, 720},
      {R"({"mode":"windowed","resolution":"1280x720",})", "fullscreen", 1920, 1080},
  };
  for (const auto& c : cases) {
    DisplaySettings s = parse_display_settings(c.text);
    EXPECT_EQ(s.mode, c.mode) << c.text;
    EXPECT_EQ(s.width, c.width) << c.text;
    EXPECT_EQ(s.height, c.height) << c.text;
    // The match is exact in case: "Fullscreen" is kept as the mode but leaves the flag false.
    EXPECT_EQ(s.fullscreen, c.mode == "fullscreen") << c.text;
  }
}

TEST(DisplaySettingsReader, ReadsResolutionTexts) {
  struct Case {
    std::string res;
    std::uint32_t width, height;
  };
  // The text is cut at each lowercase x; the first two pieces are width and height, and a third is
  // ignored. A piece that is not a plain number within 32 bits, with at most one leading plus,
  // takes its own default of 1920 or 1080. So "4294967296x720" gives 1920x720, one past the
  // largest value, while "1280xx720" has an empty second piece and gives 1280x1080. Zero is
  // accepted as it stands.
  const Case cases[] = {
      {"1280x720", 1280, 720},
      {"1280", 1280, 1080},
      {"x720", 1920, 720},
      {"1280X720", 1920, 1080},
      {"+1280x+720", 1280, 720},
      {"1280x720x60", 1280, 720},
      {"4294967296x720", 1920, 720},
      {" 1280x720", 1920, 720},
      {"1280x720 ", 1280, 1080},
      {"4294967295x0", 4294967295u, 0},
      {"0001280x00720", 1280, 720},
      {"-1280x720", 1920, 720},
      {"+x+", 1920, 1080},
      {"x", 1920, 1080},
      {"", 1920, 1080},
      {"1280xx720", 1280, 1080},
      {"12a0x72.5", 1920, 1080},
      {"++1280x720", 1920, 720},
      {"1280x99999999999999999999", 1280, 1080},
      {"\xEF\xBC\x91x720", 1920, 720},
  };
  for (const auto& c : cases) {
    DisplaySettings s = parse_display_settings(with_resolution(c.res));
    EXPECT_EQ(s.width, c.width) << '"' << c.res << '"';
    EXPECT_EQ(s.height, c.height) << '"' << c.res << '"';
  }
}

TEST(DisplaySettingsWriter, WritesTheCompactTwoMemberObject) {
  EXPECT_EQ(display_config_text("windowed", "1280x720"), R"({"mode":"windowed","resolution":"1280x720"})");
  EXPECT_EQ(display_config_text("windowed", "1280x720").size(), 43u);
  // Quotes, backslashes and control characters are escaped, while the two UTF-8 bytes of the
  // accented letter pass through unchanged.
  EXPECT_EQ(display_config_text("a\"b\\c\n\x01", "caf\xC3\xA9"),
            "{\"mode\":\"a\\\"b\\\\c\\n\\u0001\",\"resolution\":\"caf\xC3\xA9\"}");
  EXPECT_EQ(display_config_text("", ""), R"({"mode":"","resolution":""})");
}

class DisplaySettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "Morvane" / "display.json"; }

  // Must stay declared before roaming_, whose initialiser reads its path. Destruction runs in
  // reverse, so the redirection ends before the directory object goes.
  test::TempDir dir_;
  test::ScopedRoamingFolder roaming_{dir_.path()};
};

TEST_F(DisplaySettingsFile, NoFileGivesFullScreenDefaultsAndCreatesTheFolder) {
  DisplaySettings s = load_display_settings();
  EXPECT_TRUE(s.fullscreen);
  EXPECT_EQ(s.width, 1920u);
  EXPECT_EQ(s.height, 1080u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "Morvane"));
  // Loading makes the folder but writes no default file into it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "Morvane"));
}

TEST_F(DisplaySettingsFile, SaveThenLoadRoundTripsAndReplacesWholeFile) {
  save_display_config("windowed", "1280x720");
  EXPECT_EQ(test::read_file(file()), R"({"mode":"windowed","resolution":"1280x720"})");
  DisplaySettings s = load_display_settings();
  EXPECT_EQ(s.mode, "windowed");
  EXPECT_FALSE(s.fullscreen);
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);

  save_display_config("fullscreen", "1x1");
  // This text has 40 bytes and the first had 43, so overwriting in place without truncation would
  // leave three old bytes at the end and fail here.
  EXPECT_EQ(test::read_file(file()), R"({"mode":"fullscreen","resolution":"1x1"})");
  // Only display.json is left behind: no temporary files.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path() / "Morvane")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(DisplaySettingsFile, SaveRecreatesADeletedFolder) {
  // Called only for its side effect of creating the folder, which the next line removes again.
  load_display_settings();
  std::filesystem::remove_all(dir_.path() / "Morvane");
  save_display_config("windowed", "800x600");
  EXPECT_EQ(test::read_file(file()), R"({"mode":"windowed","resolution":"800x600"})");
}

TEST_F(DisplaySettingsFile, FailedSaveKeepsTheOldSettings) {
  save_display_config("windowed", "1280x720");
  // A folder in place of the temporary file's target makes the rename fail; the old text survives.
  std::filesystem::path blocked = dir_.path() / "blocked";
  // The child entry keeps the display.json directory from being empty, so a rename cannot simply
  // replace it.
  std::filesystem::create_directories(blocked / "Morvane" / "display.json" / "child");
  roaming_.point_at(blocked);
  save_display_config("windowed", "640x480");
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "Morvane" / "display.json"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(blocked / "Morvane")) ++entries;
  // The single entry allowed is the blocking directory itself.
  EXPECT_EQ(entries, 1) << "temporary file left behind";
  roaming_.point_at(dir_.path());
  // Back in the first folder, a width of 1280 and not 640 shows that the failed save left the
  // earlier file alone.
  EXPECT_EQ(load_display_settings().width, 1280u);
}

TEST_F(DisplaySettingsFile, SaveWithoutAUsableFolderLeavesNoFile) {
  // A regular file stands where the roaming folder should be, so no Morvane folder can be created
  // beneath it.
  std::filesystem::path blocker = dir_.path() / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  roaming_.point_at(blocker);
  save_display_config("windowed", "1280x720");  // answers nothing, throws nothing
  EXPECT_FALSE(std::filesystem::exists(blocker / "Morvane"));
}

}  // namespace
}  // namespace morvane
