// The platform's file operations on a real file system: bounded reads of regular files only; saves ended
// by termination signals.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

// What save_loop writes with `letters` letters of mode.
std::string saved_text(std::size_t letters) {
  return R"({"mode":")" + std::string(letters, 'm') + R"(","resolution":"1280x720"})";
}

// Starts save_loop saving `target` over and over.
pid_t start_save_loop(const fs::path& target, std::size_t letters, bool own_handlers = false) {
  const std::string count = std::to_string(letters);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(MORVANE_SAVE_LOOP, "save_loop", target.c_str(), count.c_str(),
            own_handlers ? "--own-handlers" : nullptr, nullptr);
    ::_exit(127);
  }
  return child;
}

std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("display.json.tmp-")) names.push_back(name);
  }
  return names;
}

// Waits until a save's temporary file is there: the save is under way.
bool wait_for_temp_file(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!temp_files(folder).empty()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

int wait_status(pid_t child) {
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

// A termination signal that arrives while the temporary file is written removes it, and the process still
// ends by that signal. display.json keeps its old content whole.
TEST(ReplaceFile, TerminationSignalsMidSaveRemoveTheTemporaryFile) {
  constexpr std::size_t kLetters = 32 << 20;  // a save takes a while: the signal lands in it
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    bool landed_mid_save = false;
    for (int attempt = 0; attempt < 5 && !landed_mid_save; ++attempt) {
      test::TempDir dir;
      const fs::path target = dir.path() / "display.json";
      write(target, saved_text(1));
      pid_t child = start_save_loop(target, kLetters);
      ASSERT_GT(child, 0);
      const bool saving = wait_for_temp_file(dir.path());
      ::kill(child, signal_number);
      const int status = wait_status(child);
      ASSERT_TRUE(saving) << "no save started";
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
      const std::string content = test::read_file(target);
      // Killed within its first save, the old content is still there.
      landed_mid_save = content == saved_text(1);
      if (!landed_mid_save) {
        EXPECT_EQ(content, saved_text(kLetters));
      }
    }
    EXPECT_TRUE(landed_mid_save) << "no signal landed in a save; the case was not exercised";
  }
}

// Many short saves, ended by SIGTERM at random moments: each time no temporary file is left and display.json
// holds one whole save. (The same storm ended by SIGKILL, which no handler sees, leaves temporary files
// behind; the next start removes those.)
TEST(ReplaceFile, SigtermDuringASaveStormLeavesOnlyAWholeDisplayJson) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir;
    const fs::path target = dir.path() / "display.json";
    pid_t child = start_save_loop(target, 40);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_temp_file(dir.path()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(child, SIGTERM);
    const int status = wait_status(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
    if (fs::exists(target)) {
      EXPECT_EQ(test::read_file(target), saved_text(40));
    }
  }
}

// A program that ignores SIGHUP keeps ignoring it, and a SIGTERM handler it set before the first save is
// the one that decides: here it lets the save under way finish and then exits.
TEST(ReplaceFile, AnIgnoredSignalStaysIgnoredAndAnEarlierHandlerDecides) {
  constexpr std::size_t kLetters = 32 << 20;
  test::TempDir dir;
  const fs::path target = dir.path() / "display.json";
  pid_t child = start_save_loop(target, kLetters, /*own_handlers=*/true);
  ASSERT_GT(child, 0);
  const bool saving = wait_for_temp_file(dir.path());
  ::kill(child, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGTERM);
  const int status = wait_status(child);
  ASSERT_TRUE(saving) << "no save started";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(target), saved_text(kLetters));
}

}  // namespace
}  // namespace morvane::platform
