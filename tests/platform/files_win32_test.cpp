// read_regular_file on Windows: only a small disk file is read; folders, devices, missing and large
// files give nothing, and what is at the path stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsOnlyASmallDiskFile) {
  test::TempDir dir;
  const fs::path small = dir.path() / "small.json";
  const fs::path empty = dir.path() / "empty.json";
  const fs::path large = dir.path() / "large.json";
  const fs::path folder = dir.path() / "folder.json";
  std::ofstream(small, std::ios::binary) << R"({"mode":"windowed"})";
  std::ofstream(empty, std::ios::binary);
  std::ofstream(large, std::ios::binary) << std::string(4097, 'x');
  fs::create_directory(folder);

  struct Case {
    fs::path path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {small, std::string(R"({"mode":"windowed"})")},
      {empty, std::string()},
      {large, std::nullopt},
      {folder, std::nullopt},
      {dir.path() / "missing.json", std::nullopt},
      {fs::path(L"NUL"), std::nullopt},
      {fs::path(L"CONIN$"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(c.path, 4096), c.expected) << c.path.string();

  EXPECT_EQ(read_regular_file(large, 4097), std::string(4097, 'x'));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(dir.path() / "missing.json"));
}

// The open handle shares everything: another writer and a deleter are not kept out while it reads.
TEST(ReadRegularFile, AFileBeingReadCanStillBeReplaced) {
  test::TempDir dir;
  const fs::path target = dir.path() / "display.json";
  std::ofstream(target, std::ios::binary) << "old";
  EXPECT_EQ(read_regular_file(target, 4096), std::string("old"));
  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read_regular_file(target, 4096), std::string("new"));
}

}  // namespace
}  // namespace morvane::platform
