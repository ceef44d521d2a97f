// Names of the video files: "Morvane_" + a time stamp + ".mp4". The stamp follows a simplified
// calendar of 365-day years and 30-day months counted from 1970 in UTC (months run 01..13); it drifts
// from the civil date by the leap days since 1970.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace morvane::recording {

// The stamp YYYYMMDD_HHMMSS for `seconds` since 1970-01-01 00:00:00 UTC (the year has no leading zeros
// and may have more than four digits).
std::string video_time_stamp(std::uint64_t seconds);

// "Morvane_" + stamp + ".mp4" for a clock reading; a reading before 1970 counts as 0.
std::string video_file_name(std::chrono::system_clock::time_point now);

}  // namespace morvane::recording
