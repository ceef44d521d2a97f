// What a start does with the crash files earlier runs left: each reported once, the newest 10 kept.
#include "app/crash_evidence.h"

#include <gtest/gtest.h>

#include <fstream>

#include "recording/video_file_name.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Backdates the modification time, so a test sets the age order of its files without waiting.
void make_file(const std::filesystem::path& folder, const std::string& name, int age_minutes) {
  std::ofstream(folder / name) << "crash";
  std::filesystem::last_write_time(
      folder / name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// Gives each n a name stamped n seconds after a fixed base. The ending is .txt on every platform,
// so these tests need .txt names to be recognised on Windows too, where crash_file_name itself
// produces .dmp.
std::string stamp_name(int n) {
  return "Morvane_" + recording::video_time_stamp(1000000000u + n) + ".txt";
}

TEST(CrashEvidenceTest, FileNameIsTheRecordersStampWithThePlatformsExtension) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
#ifdef _WIN32
  EXPECT_EQ(crash_file_name(when), "Morvane_" + recording::video_time_stamp(1700000000) + ".dmp");
#else
  EXPECT_EQ(crash_file_name(when), "Morvane_" + recording::video_time_stamp(1700000000) + ".txt");
#endif
  EXPECT_TRUE(is_crash_file_name(crash_file_name(when)));
  EXPECT_FALSE(is_crash_file_name("reported"));
  EXPECT_FALSE(is_crash_file_name("Morvane_1.mp4"));
  EXPECT_EQ(crash_folder("/x/files"), std::filesystem::path("/x/files") / "crashes");
}

// A missing folder counts as having no crash files rather than as an error, and the "reported"
// entry must not appear when there is nothing to report.
TEST(CrashEvidenceTest, EmptyOrMissingFolderReportsNothingAndWritesNothing) {
  test::TempDir dir;
  EXPECT_TRUE(take_new_crash_files(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "reported"));
  EXPECT_TRUE(take_new_crash_files(dir.path() / "missing").empty());
}

TEST(CrashEvidenceTest, EachFileIsReportedOnceOldestFirst) {
  test::TempDir dir;
  // The newer file is created first, so creation order cannot produce the expected result by
  // accident. Age and stamp agree, so the test does not settle which of the two does the sorting.
  make_file(dir.path(), stamp_name(2), 5);
  make_file(dir.path(), stamp_name(1), 10);
  make_file(dir.path(), "notes.txt", 1);
  // The name matches the crash pattern, but a directory must not be reported.
  std::filesystem::create_directory(dir.path() / "Morvane_folder.txt");
  EXPECT_EQ(take_new_crash_files(dir.path()), (std::vector<std::string>{stamp_name(1), stamp_name(2)}));
  // What was reported has to be remembered in the folder's own contents or elsewhere between
  // calls: the same files give nothing the second time, and a later file is reported alone.
  EXPECT_TRUE(take_new_crash_files(dir.path()).empty());
  make_file(dir.path(), stamp_name(3), 0);
  EXPECT_EQ(take_new_crash_files(dir.path()), std::vector<std::string>{stamp_name(3)});
  EXPECT_TRUE(take_new_crash_files(dir.path()).empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
}

TEST(CrashEvidenceTest, TheNewestTenStay) {
  test::TempDir dir;
  // Ages run from 100 minutes for file 0 down to 89 for file 11, so 0 and 1 are the two beyond the
  // limit of ten.
  for (int i = 0; i < 12; ++i) make_file(dir.path(), stamp_name(i), 100 - i);  // 11 is the newest
  auto fresh = take_new_crash_files(dir.path());
  // Files dropped by the limit are not reported either: twelve exist, and only 2 to 11 come back.
  ASSERT_EQ(fresh.size(), 10u);
  EXPECT_EQ(fresh.front(), stamp_name(2));
  EXPECT_EQ(fresh.back(), stamp_name(11));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / stamp_name(0)));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / stamp_name(1)));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / stamp_name(2)));
  // One more: the oldest goes, and only the new one is reported.
  make_file(dir.path(), stamp_name(12), 0);
  // With file 12 there are eleven again, so file 2 is removed while 3 to 11, already reported,
  // stay silent.
  EXPECT_EQ(take_new_crash_files(dir.path()), std::vector<std::string>{stamp_name(12)});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / stamp_name(2)));
  // Counts crash names only, since other entries may share the folder.
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    count += is_crash_file_name(entry.path().filename().string()) ? 1 : 0;
  EXPECT_EQ(count, 10u);
}

}  // namespace
}  // namespace morvane
