#include "shell/crash_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane::shell {
namespace {

using namespace std::chrono_literals;

TEST(CrashRate, ALoopIsTheThirdEndWithinAMinute) {
  struct Case {
    const char* name;
    std::vector<CrashRate::Clock::duration> ends;  // since an arbitrary start
    std::vector<bool> loop;                        // record()'s answer for each
  };
  const Case cases[] = {
      {"one end", {0s}, {false}},
      {"three quick ends", {0s, 1s, 2s}, {false, false, true}},
      {"and every one after", {0s, 1s, 2s, 3s}, {false, false, true, true}},
      {"spread over more than a minute", {0s, 30s, 60s, 90s}, {false, false, false, false}},
      {"the first falls out of the minute", {0s, 50s, 61s, 62s}, {false, false, false, true}},
      {"just inside the minute", {0s, 1s, 59s}, {false, false, true}},
  };
  for (const auto& c : cases) {
    CrashRate rate;
    const CrashRate::Clock::time_point start{};
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(rate.record(start + c.ends[i]), c.loop[i]) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace morvane::shell
