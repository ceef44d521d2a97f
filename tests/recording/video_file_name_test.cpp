#include "recording/video_file_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace morvane::recording {
namespace {

struct StampCase {
  std::uint64_t seconds;
  std::string stamp;
};

TEST(VideoFileName, FollowsTheSimplifiedCalendar) {
  const StampCase cases[] = {
      {0, "19700101_000000"},
      {1700000000, "20231201_221320"},  // 2023-11-14 22:13:20 UTC
      {1702684800, "20231303_000000"},  // 2023-12-16 00:00:00 UTC: month 13
      {86399, "19700101_235959"},       // last second of the first day
      {86400, "19700102_000000"},
      {29 * 86400, "19700130_000000"},  // 30-day months
      {30 * 86400, "19700201_000000"},
      {360 * 86400, "19701301_000000"},  // days 361..365 form month 13
      {364 * 86400 + 86399, "19701305_235959"},
      {365 * 86400, "19710101_000000"},  // no leap days
      {3600 + 60 + 1, "19700101_010101"},
      {100000000000, "51401228_094640"},
      {std::uint64_t{31536000} * 10000, "119700101_000000"},  // the year has as many digits as it needs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_time_stamp(c.seconds), c.stamp) << c.seconds;
  }
}

TEST(VideoFileName, NamesTheFileFromTheClock) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  const system_clock::time_point epoch{};
  EXPECT_EQ(video_file_name(epoch), "Morvane_19700101_000000.mp4");
  EXPECT_EQ(video_file_name(epoch + 1702684800s), "Morvane_20231303_000000.mp4");
  // Parts of a second do not count; a clock before 1970 reads as 0.
  EXPECT_EQ(video_file_name(epoch + 1700000000s + 999ms), "Morvane_20231201_221320.mp4");
  EXPECT_EQ(video_file_name(epoch - 1s), "Morvane_19700101_000000.mp4");
  EXPECT_EQ(video_file_name(epoch - 500ms), "Morvane_19700101_000000.mp4");
  EXPECT_EQ(video_file_name(epoch - 86400s * 400), "Morvane_19700101_000000.mp4");
}

}  // namespace
}  // namespace morvane::recording
