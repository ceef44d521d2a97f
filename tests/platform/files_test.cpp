// The platform's file operations on a real file system: bounded reads of regular files only.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadRegularFile, ReadsOnlySmallRegularFilesAndTouchesNothing) {
  test::TempDir dir;
  const fs::path target = dir.path() / "display.json";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"small file", [](const fs::path& p) { write(p, "{\"mode\":\"x\"}"); }, "{\"mode\":\"x\"}"},
      {"empty file", [](const fs::path& p) { write(p, ""); }, ""},
      {"exactly the bound", [](const fs::path& p) { write(p, std::string(64, 'a')); }, std::string(64, 'a')},
      {"one byte over", [](const fs::path& p) { write(p, std::string(65, 'a')); }, std::nullopt},
      {"large file", [](const fs::path& p) { write(p, std::string(1 << 20, 'a')); }, std::nullopt},
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       std::nullopt},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
      {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, std::nullopt},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); },
       std::nullopt},
      {"link to a small file",
       [](const fs::path& p) {
         write(p.parent_path() / "real.json", "{}");
         fs::create_symlink(p.parent_path() / "real.json", p);
       },
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::remove(dir.path() / "real.json");
    c.make(target);
    std::error_code ec;
    const auto type_before = fs::symlink_status(target, ec).type();
    EXPECT_EQ(read_regular_file(target, 64), c.expected);
    EXPECT_EQ(fs::symlink_status(target, ec).type(), type_before);
  }
}

TEST(ReadRegularFile, ABoundOfZeroReadsOnlyEmptyFiles) {
  test::TempDir dir;
  write(dir.path() / "empty", "");
  write(dir.path() / "one", "x");
  EXPECT_EQ(read_regular_file(dir.path() / "empty", 0), "");
  EXPECT_EQ(read_regular_file(dir.path() / "one", 0), std::nullopt);
}

}  // namespace
}  // namespace morvane::platform
