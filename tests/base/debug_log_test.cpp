/*
 * Checks that log lines are appended whole, that failures stay silent and that several processes
 * can share one log. The first tests call append_log_line and write_debug_line directly and read
 * the file back; the last one starts helper processes and accounts for each line they wrote.
 */
#include "base/debug_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "base/folders.h"
#include "platform/child_process.h"
#include "recording/path_text.h"
#include "support/platform_facts.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

TEST(DebugLog, AppendsLinesAndNeverTruncates) {
  test::TempDir dir;
  auto log = dir.path() / "audio_debug.log";
  // One newline is added per call and the text is not altered: an empty message gives an empty
  // line, and a message with a line break takes up two.
  append_log_line(log, "first");
  append_log_line(log, "");
  append_log_line(log, "two\nlines");
  append_log_line(log, "caf\xC3\xA9");
  EXPECT_EQ(test::read_file(log), "first\n\ntwo\nlines\ncaf\xC3\xA9\n");
}

TEST(DebugLog, FailuresAreSilent) {
  test::TempDir dir;
  auto log = dir.path() / "missing-folder" / "audio_debug.log";
  append_log_line(log, "lost");
  EXPECT_FALSE(std::filesystem::exists(log));
  append_log_line(dir.path(), "a folder is not a file");
}

TEST(DebugLog, WriteDebugLineGoesToTheApplicationFolder) {
  auto log = application_folder() / "audio_debug.log";
  // The log lies beside the program and outlives a run, so a random marker keeps a line from an
  // earlier run from passing the test.
  std::string marker = "debug-log-test-" + std::to_string(std::random_device{}());
  write_debug_line(marker);
  // The leading line break lets the search for a whole line also match when the marker is the
  // first line of the file.
  std::string content = "\n";  // appended, not "\n" + ...: GCC 12 at -O3 misreads that (-Wrestrict)
  content += test::read_file(log);
  EXPECT_NE(content.find("\n" + marker + "\n"), std::string::npos);
}

TEST(DebugLog, ConcurrentProcessesNeverInterleaveOrLoseLines) {
  // Wine 8 loses lines when two processes append through FILE_APPEND_DATA at once; Windows does not.
  if (test::running_under_wine())
    GTEST_SKIP() << "concurrent appends from two processes are lossy under Wine";
  test::TempDir dir;
  auto log = dir.path() / "audio_debug.log";
  constexpr int kProcesses = 4;
  constexpr int kLines = 300;
  std::vector<std::unique_ptr<platform::ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    platform::ChildStart started = platform::start_child_process(
        MORVANE_LOG_APPENDER, {recording::path_text(log), std::to_string(p), std::to_string(kLines)});
    ASSERT_TRUE(started.process) << started.error;
    children.push_back(std::move(started.process));
  }
  // Waiting begins only once all children are started, so that their writes can overlap.
  for (auto& child : children) ASSERT_TRUE(child->wait_for(std::chrono::seconds(60)));
  std::istringstream in(test::read_file(log));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    auto colon1 = line.find(':');
    auto colon2 = line.find(':', colon1 + 1);
    // With no colon at all, colon1 + 1 wraps to 0 and the second search fails too, so this one
    // check covers both colons.
    ASSERT_NE(colon2, std::string::npos);
    int p = std::stoi(line.substr(0, colon1));
    // A line reads process:number:body, where the body is one letter repeated 8192 times. Process
    // 2 writes "c", so a foreign letter or a wrong length shows a torn line.
    ASSERT_EQ(line.substr(colon2 + 1), std::string(8192, char('a' + p))) << "torn line " << count;
    seen.insert(line.substr(0, colon2));
  }
  // Both checks are needed: 1200 lines in total and 1200 different process:number pairs mean that
  // no line is lost or doubled.
  EXPECT_EQ(count, kProcesses * kLines);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kLines));
}

}  // namespace
}  // namespace morvane
