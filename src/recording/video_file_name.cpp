/*
 * Turns a clock reading into a video file name by plain integer division of the seconds since
 * 1970, with no time zone or leap-year handling.
 */
#include "recording/video_file_name.h"

namespace morvane::recording {
namespace {

// `value` must be below 100, since a larger one would push a character past '9'; the callers'
// largest value is 59.
void append_two_digits(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string video_time_stamp(std::uint64_t seconds) {
  constexpr std::uint64_t kDay = 86400;
  constexpr std::uint64_t kYearDays = 365;
  const std::uint64_t days = seconds / kDay;
  const std::uint64_t of_day = seconds % kDay;
  const std::uint64_t year = 1970 + days / kYearDays;
  const std::uint64_t day_of_year = days % kYearDays;

  std::string stamp = std::to_string(year);
  // Day 364, the last of a year, gives 364 / 30 + 1 = 13 and 364 % 30 + 1 = 5, so "1305".
  append_two_digits(stamp, day_of_year / 30 + 1);
  append_two_digits(stamp, day_of_year % 30 + 1);
  stamp.push_back('_');
  append_two_digits(stamp, of_day / 3600);
  append_two_digits(stamp, of_day % 3600 / 60);
  append_two_digits(stamp, of_day % 60);
  return stamp;
}

std::string video_file_name(std::chrono::system_clock::time_point now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The sign is tested before the cast because a negative count would wrap to a huge unsigned
  // number.
  const std::uint64_t seconds = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return "Morvane_" + video_time_stamp(seconds) + ".mp4";
}

}  // namespace morvane::recording
